// SPDX-License-Identifier: MIT
// Reducing a row of samples to luminance, and a row of luminance to one bit
// a pixel, by a threshold or by Floyd-Steinberg error diffusion.
#ifndef HOST_CONVERT_H
#define HOST_CONVERT_H

#include <cstdint>
#include <vector>

#include "support/one_plane.h"

namespace gemimg {

// The luminance of count pixels of 8-bit samples, channels to a pixel:
// 1 grey, 2 grey and alpha, 3 red, green and blue, 4 those and alpha; alpha
// laid over white (support/one_plane.h). Written to every step-th byte from
// luminance, so that an interlaced pass can fill its columns of a row.
void pixelsToLuminance(const uint8_t *pixels, uint32_t count, uint32_t channels, uint8_t *luminance, uint32_t step = 1);

struct Reduction {
  bool dither = false;
  // A pixel darker than this (luminance 0-255) becomes black.
  int threshold = IMGFILTER_DEFAULT_THRESHOLD;
};

// Reduces the rows of one picture, top row first. Dithering carries its
// error in two rows, the current and the next, so memory stays flat.
class BilevelConverter {
 public:
  BilevelConverter(uint32_t width, Reduction reduction);
  // luminance: width bytes; bits: (width + 7) / 8 bytes, set = black.
  void convert(const uint8_t *luminance, uint8_t *bits);

 private:
  void threshold(const uint8_t *luminance, uint8_t *bits) const;
  void diffuse(const uint8_t *luminance, uint8_t *bits);

  uint32_t width_;
  Reduction reduction_;
  // Error in sixteenths of a level, with one guard cell at each end.
  std::vector<int32_t> current_;
  std::vector<int32_t> next_;
};

}  // namespace gemimg

#endif
