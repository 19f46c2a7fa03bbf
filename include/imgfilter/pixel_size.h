// SPDX-License-Identifier: MIT
/*
 * The size of a pixel on paper, as a GEM IMG header holds it: words 4 and 5
 * (bytes 8 to 11), the pixel's width and height in micrometres, 0 for a
 * size that is not known. The conversions to and from the units that other
 * formats and toolkits use (PNG's pixels per metre, dots per inch), written
 * once for every host.
 *
 * Part of libimgfilter_support (libc only). Usable from C and C++.
 */
#ifndef IMGFILTER_PIXEL_SIZE_H
#define IMGFILTER_PIXEL_SIZE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the pixel size lies in a header, and how many bytes it takes. */
#define IMGFILTER_PIXEL_SIZE_OFFSET 8
#define IMGFILTER_PIXEL_SIZE_BYTES 4

/* Pixels per metre (PNG's pHYs) and dots per inch for a pixel of that many
 * micrometres, rounded to the nearest whole number; 0 for 0. */
uint32_t imgfilterPixelsPerMetre(uint32_t microns);
uint32_t imgfilterDotsPerInch(uint32_t microns);

/* Micrometres for a resolution of that many pixels per metre or dots per
 * inch: rounded to the nearest, at least 1 and at most 65535, what a header
 * word holds; 0 for 0. From pixels per metre the round trip through
 * imgfilterPixelsPerMetre gives every size up to 1022 micrometres back as it
 * was (coarser than 25 dpi, pixels per metre are too coarse a unit). */
uint16_t imgfilterMicronsFromPixelsPerMetre(uint32_t pixelsPerMetre);
uint16_t imgfilterMicronsFromDotsPerInch(uint32_t dotsPerInch);

/* The header's bytes 8 to 11 for a pixel of width x height micrometres:
 * two big-endian words. */
void imgfilterPixelSizeBytes(uint16_t width, uint16_t height, uint8_t bytes[IMGFILTER_PIXEL_SIZE_BYTES]);

#ifdef __cplusplus
}
#endif

#endif
