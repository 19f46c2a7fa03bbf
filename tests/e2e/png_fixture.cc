// SPDX-License-Identifier: MIT
#include "tests/e2e/png_fixture.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>

namespace e2e {

// Moves pictures between PngPicture and PNG files through libpng, and also expands packed samples
// to RGB bytes and builds the opening bytes of a PNG by hand. Writing and reading use the identity
// transform, so rows keep the file's own bit packing, which the RGB expansion then unpacks using
// the depth, colour type and palette that the reader stored. Failures inside libpng jump back to
// the setjmp point of the running function, which frees its structs, closes the file and returns
// false. The functions share no state beyond the picture passed in.
bool writePng(const std::string &path, const PngPicture &picture) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (const auto &row : picture.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  std::vector<png_color> palette;
  // Only whole triples count: 7 bytes give two entries, and the last byte is dropped.
  for (size_t i = 0; i + 2 < picture.palette.size(); i += 3) {
    palette.push_back({picture.palette[i], picture.palette[i + 1], picture.palette[i + 2]});
  }
  // libpng's longjmp runs no destructors, so the vectors are built above this point and are
  // released by the ordinary return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colorType,
               picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!picture.transparency.empty()) {
    if (picture.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, picture.transparency.data(), static_cast<int>(picture.transparency.size()), nullptr);
    } else {
      // A grey picture uses key.gray and an RGB one the three colours, so the first value fills
      // both gray and red; absent values become 0.
      png_color_16 key{};
      key.gray = picture.transparency[0];
      key.red = picture.transparency[0];
      key.green = picture.transparency.size() > 1 ? picture.transparency[1] : 0;
      key.blue = picture.transparency.size() > 2 ? picture.transparency[2] : 0;
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  if (picture.pixelsPerUnitX != 0 || picture.pixelsPerUnitY != 0) {
    png_set_pHYs(png, info, picture.pixelsPerUnitX, picture.pixelsPerUnitY, picture.resolutionUnit);
  }
  // libpng keeps these pointers without copying, so rows and picture must outlive the write, with
  // one full packed row for each line of the height.
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only at the close, so its failure counts as a failed write.
  return std::fclose(file) == 0;
}

bool readPng(const std::string &path, PngPicture &picture) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  // Reads the whole image at once; the passes of an interlaced file arrive already merged into
  // full rows.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  picture.width = png_get_image_width(png, info);
  picture.height = png_get_image_height(png, info);
  picture.colorType = png_get_color_type(png, info);
  picture.bitDepth = png_get_bit_depth(png, info);
  picture.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const size_t rowBytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  picture.rows.clear();
  // libpng owns the row memory until the destroy call below, hence the copy.
  for (uint32_t y = 0; y < picture.height; ++y) picture.rows.emplace_back(rows[y], rows[y] + rowBytes);
  png_uint_32 perUnitX = 0, perUnitY = 0;
  int unit = PNG_RESOLUTION_METER;
  // Clears figures left from an earlier use of picture, since a file may have no pHYs chunk.
  picture.pixelsPerUnitX = picture.pixelsPerUnitY = 0;
  if (png_get_pHYs(png, info, &perUnitX, &perUnitY, &unit) != 0) {
    picture.pixelsPerUnitX = perUnitX;
    picture.pixelsPerUnitY = perUnitY;
    picture.resolutionUnit = unit;
  }
  png_colorp palette = nullptr;
  int count = 0;
  picture.palette.clear();
  if (png_get_PLTE(png, info, &palette, &count) != 0) {
    for (int i = 0; i < count; ++i) {
      picture.palette.insert(picture.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

std::vector<uint8_t> rgbOf(const PngPicture &picture) {
  std::vector<uint8_t> rgb;
  const int depth = picture.bitDepth;
  const unsigned most = (1u << depth) - 1;
  for (const std::vector<uint8_t> &row : picture.rows) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const size_t bit = size_t{x} * static_cast<size_t>(depth);
      // Samples lie high bits first and none crosses a byte. At depth 2, x = 5 starts at bit 10:
      // byte 1, shifted right by 4, masked with 3.
      const unsigned sample = (row[bit / 8] >> (8 - depth - bit % 8)) & most;
      if (picture.colorType == PNG_COLOR_TYPE_PALETTE) {
        // The sample is a palette index and is not checked, so the palette must cover each index
        // used.
        rgb.insert(rgb.end(), picture.palette.begin() + ptrdiff_t{3} * sample,
                   picture.palette.begin() + ptrdiff_t{3} * sample + 3);
      } else {
        // Scales to the full byte range: at depth 2, sample 2 gives 2 * 255 / 3 = 170.
        rgb.insert(rgb.end(), 3, static_cast<uint8_t>(sample * 255 / most));
      }
    }
  }
  return rgb;
}

std::vector<uint8_t> pngHead(uint32_t width, uint32_t height, int bitDepth, int colorType, bool interlaced) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto word = [](std::vector<uint8_t> &bytes, uint32_t value) {
    // Most significant byte first, as PNG stores integers: 300 becomes 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  };
  const auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
    // The length counts the data alone, while the CRC below covers type and data together.
    word(file, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    word(file, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  std::vector<uint8_t> header;
  word(header, width);
  word(header, height);
  // The two zeros are the compression and filter methods; the last byte selects Adam7.
  header.insert(header.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colorType), 0, 0,
                               static_cast<uint8_t>(interlaced ? 1 : 0)});
  chunk("IHDR", header);
  // A zlib stream's header and the start of a stored block of zeros.
  chunk("IDAT", {0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
  return file;
}

}  // namespace e2e
