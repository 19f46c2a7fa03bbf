// SPDX-License-Identifier: MIT
/* The one-plane rule compiled as C, as the gdk-pixbuf loader compiles it,
 * for one_plane_test.cc to compare with the C++ hosts' view. */
#include "support/one_plane.h"

int onePlaneBlackFromC(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold);

int onePlaneBlackFromC(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold) {
  const uint8_t luminance = imgfilterLuminance(imgfilterOverWhite(red, alpha), imgfilterOverWhite(green, alpha),
                                               imgfilterOverWhite(blue, alpha));
  return imgfilterIsBlack(luminance, threshold);
}
