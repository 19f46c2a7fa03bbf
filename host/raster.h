// SPDX-License-Identifier: MIT
// The host's view of a picture on its way between a file format and the
// module: the writers take the module's rows, the readers give rows for the
// one-bit conversion. Both work one row at a time, so memory does not grow
// with the picture's height.
#ifndef HOST_RASTER_H
#define HOST_RASTER_H

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/failure.h"
#include "imgfilter/text.h"
#include "support/one_plane.h"

namespace gemimg {

struct Rgb {
  uint8_t red, green, blue;
};

// The size of one pixel on paper, in micrometres, as a GEM IMG header gives
// it; 0 where the header says nothing.
struct PixelSize {
  uint16_t width = 0;
  uint16_t height = 0;
};

// A picture as the module delivers it: one plane (bit set = black) or four
// (two 4-bit palette indices a byte, the first in the high half).
struct ModulePicture {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t planes = 1;
  int32_t colorCount = 0;
  std::array<Rgb, 16> palette{};
  // Rows of white may end the picture (writeWhiteRow): a PNG whose palette
  // lacks white then gets it as a seventeenth entry, in 8-bit pixels.
  bool mayEndWhite = false;
};

// Writes a picture row by row, rows exactly as the module delivers them.
class RasterWriter {
 public:
  virtual ~RasterWriter() = default;
  virtual void begin(const ModulePicture &picture) = 0;
  virtual void writeRow(const uint8_t *row) = 0;
  // A row of white in place of one that could not be read.
  virtual void writeWhiteRow() = 0;
  virtual void finish() = 0;
  // Passes the rows written so far on to the stream, for a reader at the
  // other end of a pipe that takes them as they come.
  virtual void flush() = 0;
};

// Reads a picture row by row, top row first.
class RasterReader {
 public:
  virtual ~RasterReader() = default;
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // A bilevel source (one bit a pixel) hands over its bits unchanged.
  bool bilevel() const { return bilevel_; }
  // The source has colour (red, green and blue, or a palette), else grey.
  bool colour() const { return colour_; }
  // The size of a pixel that the file gives, in micrometres; 0 x 0 when it
  // gives none.
  PixelSize pixelSize() const { return pixelSize_; }
  // Bilevel: (width + 7) / 8 bytes, bit set = black, first pixel in the
  // most significant bit, the bits past the width clear. Otherwise: width
  // bytes of luminance, 0 black to 255 white, alpha composited over white.
  virtual void readRow(uint8_t *row) = 0;

 protected:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool bilevel_ = false;
  bool colour_ = false;
  PixelSize pixelSize_;
};

// "NAME: W x H pixels is too large for a GEM IMG file (at most 65535 x 65535)"
// (imgfilterTooLargeText).
inline Failure tooLarge(const std::string &name, uint64_t width, uint64_t height) {
  return Failure(name + ": " + imgfilterTooLargeText(width, height));
}

// "the picture has no pixels: W x H". Neither PNG nor Netpbm can hold such
// a picture, and the GEM IMG readers that people use refuse one.
inline std::string noPixels(uint64_t width, uint64_t height) { return imgfilterNoPixelsText(width, height); }

// A reader's check of the size its file announces, before anything else is
// read: Failure "NAME: the picture has no pixels: ..." or tooLarge().
inline void checkPictureSize(const std::string &name, uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) throw Failure(name + ": " + noPixels(width, height));
  if (imgfilterFitsTheFormat(width, height) == 0) throw tooLarge(name, width, height);
}

// A stream the reader opened itself, closed when the guard goes.
struct CloseFile {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, CloseFile>;

// Opens fileName for reading; Failure "NAME: cannot open: <reason>".
inline OwnedFile openForReading(const std::string &fileName, const std::string &name) {
  OwnedFile file(std::fopen(fileName.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    throw Failure(name + ": cannot open: " + systemErrorText(error));
  }
  return file;
}

// The luminance of a colour, as every host reduces colour to one plane
// (support/one_plane.h).
inline uint8_t luminance(uint32_t red, uint32_t green, uint32_t blue) { return imgfilterLuminance(red, green, blue); }

// A colour with alpha (all 0-255) laid over white (support/one_plane.h).
inline uint8_t overWhite(uint32_t value, uint32_t alpha) { return imgfilterOverWhite(value, alpha); }

// Bits past the width in the last byte of a one-bit row.
inline uint8_t paddingMask(uint32_t width) {
  const uint32_t used = width % 8;
  return used == 0 ? 0 : static_cast<uint8_t>(0xFF >> used);
}

}  // namespace gemimg

#endif
