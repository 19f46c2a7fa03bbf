// SPDX-License-Identifier: MIT
#include "host/convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace gemimg {

void pixelsToLuminance(const uint8_t *pixels, uint32_t count, uint32_t channels, uint8_t *luminance, uint32_t step) {
  for (uint32_t x = 0; x < count; ++x, luminance += step) {
    // The index is widened before the multiplication, so the offset of a late pixel cannot wrap at
    // 32 bits.
    const uint8_t *pixel = pixels + static_cast<size_t>(x) * channels;
    switch (channels) {
      case 1: *luminance = pixel[0]; break;
      case 2: *luminance = imgfilterOverWhite(pixel[0], pixel[1]); break;
      case 3: *luminance = imgfilterLuminance(pixel[0], pixel[1], pixel[2]); break;
      default:
        *luminance = imgfilterLuminance(imgfilterOverWhite(pixel[0], pixel[3]), imgfilterOverWhite(pixel[1], pixel[3]),
                                        imgfilterOverWhite(pixel[2], pixel[3]));
    }
  }
}

BilevelConverter::BilevelConverter(uint32_t width, Reduction reduction) : width_(width), reduction_(reduction) {
  if (reduction.dither) {
    // Pixel x owns cell x + 1, so the first pixel's write to its lower left and the last one's to
    // its right stay in bounds; the error landing there is dropped.
    current_.assign(width + 2, 0);
    next_.assign(width + 2, 0);
  }
}

void BilevelConverter::convert(const uint8_t *luminance, uint8_t *bits) {
  // Both reducers only OR black bits in, so the row must start cleared; padding bits stay 0.
  std::memset(bits, 0, (width_ + 7) / 8);
  if (reduction_.dither) {
    diffuse(luminance, bits);
  } else {
    threshold(luminance, bits);
  }
}

void BilevelConverter::threshold(const uint8_t *luminance, uint8_t *bits) const {
  for (uint32_t x = 0; x < width_; ++x) {
    // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
    if (imgfilterIsBlack(luminance[x], reduction_.threshold) != 0) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
}

// Left to right on every row, in integers so that every run gives the same
// bits: the classic weights 7/16 ahead, 3/16, 5/16 and 1/16 on the row below.
void BilevelConverter::diffuse(const uint8_t *luminance, uint8_t *bits) {
  for (uint32_t x = 0; x < width_; ++x) {
    const int32_t value = luminance[x] + current_[x + 1] / 16;
    const bool black = value < 128;
    if (black) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    // A value of 100 turns black and leaves error 100; the next pixel gets 700 sixteenths, which
    // the division truncates to 43.
    const int32_t error = value - (black ? 0 : 255);
    current_[x + 2] += 7 * error;
    next_[x] += 3 * error;
    next_[x + 1] += 5 * error;
    next_[x + 2] += error;
  }
  // The row below becomes current, and the spent row must be zeroed because the next call adds to
  // it.
  std::swap(current_, next_);
  std::fill(next_.begin(), next_.end(), 0);
}

}  // namespace gemimg
