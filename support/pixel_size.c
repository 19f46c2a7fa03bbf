// SPDX-License-Identifier: MIT
#include "imgfilter/pixel_size.h"

#include "img/format.h"

// Converts between a pixel's side in microns, the unit of the two header words, and pixels per
// metre or dots per inch, and lays a width and height out as big-endian header bytes; zero stays
// zero, which also keeps it from being a divisor.
_Static_assert(IMGFILTER_PIXEL_SIZE_OFFSET == 2 * IMG_WORD_PIXEL_WIDTH &&
                   IMG_WORD_PIXEL_HEIGHT == IMG_WORD_PIXEL_WIDTH + 1,
               "the pixel size is header words 4 and 5");

/* quantity / divisor rounded to the nearest (halves up); divisor > 0. */
static uint64_t nearest(uint64_t quantity, uint64_t divisor) { return (quantity + divisor / 2) / divisor; }

// Keeps a nonzero density from becoming 0 or wrapping: 60000 dots per inch round to 0 microns and
// are raised to 1, while 1 pixel per metre, 1000000 microns, is cut to 65535.
static uint16_t headerWord(uint64_t microns) {
  if (microns < 1) return 1;
  return microns > 65535 ? 65535 : (uint16_t)microns;
}

uint32_t imgfilterPixelsPerMetre(uint32_t microns) { return microns == 0 ? 0 : (uint32_t)nearest(1000000, microns); }

uint32_t imgfilterDotsPerInch(uint32_t microns) { return microns == 0 ? 0 : (uint32_t)nearest(25400, microns); }

uint16_t imgfilterMicronsFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  return pixelsPerMetre == 0 ? 0 : headerWord(nearest(1000000, pixelsPerMetre));
}

uint16_t imgfilterMicronsFromDotsPerInch(uint32_t dotsPerInch) {
  return dotsPerInch == 0 ? 0 : headerWord(nearest(25400, dotsPerInch));
}

void imgfilterPixelSizeBytes(uint16_t width, uint16_t height, uint8_t bytes[IMGFILTER_PIXEL_SIZE_BYTES]) {
  bytes[0] = (uint8_t)(width >> 8);
  bytes[1] = (uint8_t)(width & 0xFF);
  bytes[2] = (uint8_t)(height >> 8);
  bytes[3] = (uint8_t)(height & 0xFF);
}
