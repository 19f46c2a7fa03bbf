// SPDX-License-Identifier: MIT
// Reducing a row of luminance to one bit a pixel, by a threshold or by
// Floyd-Steinberg error diffusion.
#ifndef HOST_CONVERT_H
#define HOST_CONVERT_H

#include <cstdint>
#include <vector>

#include "support/one_plane.h"

namespace gemimg {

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
