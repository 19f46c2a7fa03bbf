// SPDX-License-Identifier: MIT
/* How every host reduces colour to one plane: alpha laid over white, the
 * ITU-R BT.601 luminance of the result, and black where that is below the
 * threshold (IMGFILTER_DEFAULT_THRESHOLD unless asked otherwise). Plain C,
 * so that gemimg's C++ (host/raster.h, host/convert.cc) and the C loader's
 * save share one definition; inline, because it runs once a pixel. All
 * values are 0 to 255. */
#ifndef SUPPORT_ONE_PLANE_H
#define SUPPORT_ONE_PLANE_H

#include <stdint.h>

#define IMGFILTER_DEFAULT_THRESHOLD 128

/* A colour channel with alpha laid over white. */
static inline uint8_t imgfilterOverWhite(uint32_t value, uint32_t alpha) {
  return (uint8_t)((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

/* BT.601 weights, in integers so that a grey stays its own value. */
static inline uint8_t imgfilterLuminance(uint32_t red, uint32_t green, uint32_t blue) {
  return (uint8_t)((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

/* Whether a pixel of this luminance becomes black at this threshold. */
static inline int imgfilterIsBlack(uint32_t luminance, int32_t threshold) { return (int32_t)luminance < threshold; }

#endif
