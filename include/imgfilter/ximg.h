// SPDX-License-Identifier: MIT
/*
 * XIMG, the extended GEM IMG header that carries a picture's own palette:
 * the usual 8 words, then "XIMG", a colour-model word (0 for RGB) and three
 * words (red, green, blue, 0 to 1000) for each of the 2^planes colours, so
 * 17 words for one plane and 59 for four; the records start at byte
 * 2 x header length. Colour paint and DTP programs and the screenshots of
 * Atari ST emulators write it.
 *
 * The module reads headers of 8 or 9 words only. A host reads an XIMG file
 * of one or four planes and RGB colours by showing the module the file's
 * records behind a standard 8-word header (its kernel serves the module
 * every byte it reads; the reference kernel's krnRegisterSplice does it),
 * and then paints the module's pixel values in the file's palette instead
 * of the module's fixed one: value v is colour v of the palette, one plane
 * as four.
 *
 * Part of libimgfilter_support (libc only). Usable from C and C++.
 */
#ifndef IMGFILTER_XIMG_H
#define IMGFILTER_XIMG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The longest XIMG header a host reads (four planes, 59 words): the first
 * this many bytes of a file tell imgfilterReadXimg all it needs. */
#define IMGFILTER_XIMG_HEADER_BYTES 118
/* The standard header a host shows the module. */
#define IMGFILTER_XIMG_STANDARD_HEADER_BYTES 16

typedef enum ImgfilterXimgStatus {
  IMGFILTER_XIMG_NONE = 0,  /* not an XIMG header: the module's own rules apply */
  IMGFILTER_XIMG_READABLE,  /* an XIMG file of 1 or 4 planes and RGB colours */
  IMGFILTER_XIMG_TRUNCATED, /* an XIMG header that the bytes end inside */
  IMGFILTER_XIMG_REFUSED    /* an XIMG file of another kind; imgfilterRefusalText
                               (imgfilter/text.h) names it */
} ImgfilterXimgStatus;

/* What a host needs of a readable XIMG file. */
typedef struct ImgfilterXimg {
  uint32_t recordOffset; /* where the records start: 2 x the header length */
  int32_t planes;        /* 1 or 4 */
  int32_t colourCount;   /* 2 or 16 */
  /* Red, green, blue, 0-255: the file's 0-1000 times 255/1000, rounded to
   * the nearest (halves up), as FFmpeg reads them; above 1000 is 1000. */
  uint8_t palette[16][3];
  /* One plane in white and black: 1 when colour 0 is white and colour 1
   * black, the meaning of any one-plane GEM IMG file (a set bit is black);
   * -1 the other way round (a set bit is white); 0 for any other palette. */
  int32_t bilevel;
  /* The standard header for the same picture: version 1, 8 words, the
   * file's planes, pattern length, pixel size, width and height. */
  uint8_t standardHeader[IMGFILTER_XIMG_STANDARD_HEADER_BYTES];
} ImgfilterXimg;

/* Reads the XIMG header at the start of a file from its first size bytes
 * (IMGFILTER_XIMG_HEADER_BYTES of them, or the whole of a shorter file).
 * Fills *ximg only for IMGFILTER_XIMG_READABLE. */
ImgfilterXimgStatus imgfilterReadXimg(const uint8_t *bytes, size_t size, ImgfilterXimg *ximg);

/* The bits a pixel of a readable XIMG file's picture as a host writes or
 * shows it, for the planes the module reads: a one-plane picture in other
 * colours than white and black (bilevel 0) as four, two palette indices a
 * byte; any other as its planes. */
int32_t imgfilterXimgPictureBits(const ImgfilterXimg *ximg, int32_t planes);

/* A one-plane row of width pixels (a set bit is colour 1) as 4-bit palette
 * indices, two a byte, high nibble first; indices: (width + 1) / 2 bytes,
 * every one written. */
void imgfilterXimgSpreadRow(const uint8_t *bits, uint32_t width, uint8_t *indices);

/* A one-plane row of width pixels flipped in place: for bilevel -1, whose
 * set bits are white, as a host shows a set bit as black. */
void imgfilterXimgInvertRow(uint8_t *bits, uint32_t width);

/* A palette value of an XIMG header (0-1000) as 0-255. */
uint8_t imgfilterXimgColourLevel(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
