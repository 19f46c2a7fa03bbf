#include "host/png_io.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "host/failure.h"

namespace gemimg {
namespace {

// libpng reports errors by longjmp. Every libpng call runs inside guarded(),
// whose frame holds the setjmp and no object with a destructor, and the
// longjmp turns into a C++ exception only after it has landed there.
struct PngErrors {
  std::string name;
  char message[200] = {};
};

void onError(png_structp png, png_const_charp message) {
  auto *errors = static_cast<PngErrors *>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

template <typename Work>
void guarded(png_structp png, PngErrors &errors, const char *what, Work &&work) {
  if (setjmp(png_jmpbuf(png))) {
    throw Failure(errors.name + ": " + what + ": " + errors.message);
  }
  work();
}

class PngWriter : public RasterWriter {
 public:
  PngWriter(std::FILE *stream, const std::string &name) : stream_(stream) {
    errors_.name = name;
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, onError, onWarning);
    if (png_ == nullptr) throw Failure(name + ": out of memory");
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      png_destroy_write_struct(&png_, nullptr);
      throw Failure(name + ": out of memory");
    }
  }
  ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

  void begin(const ModulePicture &picture) override {
    if (picture.width == 0 || picture.height == 0) {
      throw Failure(errors_.name + ": a picture of " + std::to_string(picture.width) + " x " +
                    std::to_string(picture.height) +
                    " pixels cannot be written as PNG, which needs at least one pixel");
    }
    picture_ = picture;
    row_.assign(picture.planes == 1 ? (picture.width + 7) / 8 : (picture.width + 1) / 2, 0);
    png_color palette[16] = {};
    for (int i = 0; i < 16; ++i) {
      palette[i] = {picture.palette[i].red, picture.palette[i].green, picture.palette[i].blue};
    }
    guarded(png_, errors_, "cannot write PNG", [&] {
      png_init_io(png_, stream_);
      if (picture.planes == 1) {
        png_set_IHDR(png_, info_, picture.width, picture.height, 1, PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      } else {
        png_set_IHDR(png_, info_, picture.width, picture.height, 4, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png_, info_, palette, 16);
      }
      png_write_info(png_, info_);
    });
  }

  void writeRow(const uint8_t *row) override {
    const size_t bytes = row_.size();
    if (picture_.planes == 1) {
      // The file's set bit is black; a greyscale PNG's 1 is white.
      for (size_t i = 0; i < bytes; ++i) row_[i] = static_cast<uint8_t>(~row[i]);
      if (bytes > 0) row_[bytes - 1] &= static_cast<uint8_t>(~paddingMask(picture_.width));
    } else {
      std::memcpy(row_.data(), row, bytes);
      if (picture_.width % 2 != 0) row_[bytes - 1] &= 0xF0;
    }
    guarded(png_, errors_, "cannot write PNG", [&] { png_write_row(png_, row_.data()); });
    checkStream();
  }

  void finish() override {
    guarded(png_, errors_, "cannot write PNG", [&] { png_write_end(png_, nullptr); });
    checkStream();
  }

 private:
  void checkStream() {
    if (std::ferror(stream_)) {
      throw Failure("cannot write " + errors_.name + ": " + systemErrorText(errno));
    }
  }

  std::FILE *stream_;
  PngErrors errors_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  ModulePicture picture_;
  std::vector<uint8_t> row_;
};

class PngReader : public RasterReader {
 public:
  PngReader(const std::string &fileName, const std::string &displayName) {
    errors_.name = displayName;
    file_ = std::fopen(fileName.c_str(), "rb");
    if (file_ == nullptr) throw Failure(displayName + ": cannot open: " + systemErrorText(errno));
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, onError, onWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      release();
      throw Failure(displayName + ": out of memory");
    }
    try {
      readHeader();
    } catch (...) {
      release();
      throw;
    }
  }
  ~PngReader() override { release(); }

  void readRow(uint8_t *row) override {
    const uint8_t *source = nullptr;
    if (interlaced_) {
      source = whole_.data() + static_cast<size_t>(nextRow_) * rowBytes_;
    } else {
      guarded(png_, errors_, "truncated or corrupt PNG", [&] { png_read_row(png_, line_.data(), nullptr); });
      source = line_.data();
    }
    ++nextRow_;
    if (bilevel_) {
      // Greyscale 1-bit: 1 is white, the module's set bit is black.
      const size_t bytes = (width_ + 7) / 8;
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~source[i]);
      if (bytes > 0) row[bytes - 1] &= static_cast<uint8_t>(~paddingMask(width_));
      return;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t *pixel = source + static_cast<size_t>(x) * channels_;
      switch (channels_) {
        case 1: row[x] = pixel[0]; break;
        case 2: row[x] = overWhite(pixel[0], pixel[1]); break;
        case 3: row[x] = luminance(pixel[0], pixel[1], pixel[2]); break;
        default:
          row[x] = luminance(overWhite(pixel[0], pixel[3]), overWhite(pixel[1], pixel[3]),
                             overWhite(pixel[2], pixel[3]));
      }
    }
  }

 private:
  void readHeader() {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    guarded(png_, errors_, "not a readable PNG file", [&] {
      png_init_io(png_, file_);
      png_read_info(png_, info_);
      png_get_IHDR(png_, info_, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    });
    width_ = width;
    height_ = height;
    if (width > kImgMaxSide || height > kImgMaxSide) throw tooLarge(errors_.name, width, height);
    const bool transparent = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    bilevel_ = colorType == PNG_COLOR_TYPE_GRAY && depth == 1 && !transparent;
    interlaced_ = interlace != PNG_INTERLACE_NONE;
    guarded(png_, errors_, "not a readable PNG file", [&] {
      if (!bilevel_) {
        // Everything else arrives as 8-bit grey or RGB, with alpha when the
        // file has any, for the luminance.
        png_set_palette_to_rgb(png_);
        png_set_expand_gray_1_2_4_to_8(png_);
        png_set_tRNS_to_alpha(png_);
        png_set_scale_16(png_);
      }
      if (interlaced_) png_set_interlace_handling(png_);
      png_read_update_info(png_, info_);
      channels_ = png_get_channels(png_, info_);
      rowBytes_ = png_get_rowbytes(png_, info_);
    });
    line_.assign(rowBytes_, 0);
    if (interlaced_) readWhole();
  }

  void readWhole() {
    whole_.assign(rowBytes_ * height_, 0);
    std::vector<png_bytep> rows(height_);
    for (uint32_t y = 0; y < height_; ++y) rows[y] = whole_.data() + static_cast<size_t>(y) * rowBytes_;
    guarded(png_, errors_, "truncated or corrupt PNG", [&] { png_read_image(png_, rows.data()); });
  }

  void release() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
    if (file_ != nullptr) std::fclose(file_);
    png_ = nullptr;
    info_ = nullptr;
    file_ = nullptr;
  }

  PngErrors errors_;
  std::FILE *file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool interlaced_ = false;
  size_t channels_ = 1;
  size_t rowBytes_ = 0;
  uint32_t nextRow_ = 0;
  std::vector<uint8_t> line_;
  std::vector<uint8_t> whole_;
};

}  // namespace

std::unique_ptr<RasterWriter> makePngWriter(std::FILE *stream, const std::string &name) {
  return std::make_unique<PngWriter>(stream, name);
}

bool hasPngSignature(const unsigned char *bytes, size_t count) {
  return count >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

std::unique_ptr<RasterReader> openPngReader(const std::string &fileName,
                                            const std::string &displayName) {
  return std::make_unique<PngReader>(fileName, displayName);
}

}  // namespace gemimg
