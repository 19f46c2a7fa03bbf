// SPDX-License-Identifier: MIT
#include "imgfilter/ximg.h"

#include <string.h>

#include "img/format.h"
#include "imgfilter/probe.h"
#include "support/refusal.h"

/* The words of an XIMG header after the usual eight: the mark (two words),
 * the colour model, then three words a colour. */
enum {
  XIMG_WORD_COLOUR_MODEL = 10,
  XIMG_WORD_PALETTE = 11,
  XIMG_WORDS_PER_COLOUR = 3,
  XIMG_MODEL_RGB = 0,
  XIMG_MOST_LEVEL = 1000
};

static const char kXimgMark[4] = {'X', 'I', 'M', 'G'};

// The size test comes first because && stops there, so neither the header words nor the mark are
// read from a buffer too short to hold them.
int isXimgHeader(const uint8_t *header, size_t size) {
  return size >= IMG_XIMG_MARK_OFFSET + sizeof kXimgMark && imgHeaderWord(header, IMG_WORD_VERSION) == IMG_VERSION &&
         imgHeaderWord(header, IMG_WORD_HEADER_WORDS) > IMG_LONG_HEADER_WORDS &&
         memcmp(header + IMG_XIMG_MARK_OFFSET, kXimgMark, sizeof kXimgMark) == 0;
}

int32_t imgfilterXimgPlanes(const uint8_t *header, size_t size) {
  return isXimgHeader(header, size) ? (int32_t)imgHeaderWord(header, IMG_WORD_PLANES) : 0;
}

/* The header words an XIMG file of these planes needs for its palette. */
static uint32_t wordsNeeded(uint32_t planes) {
  // One plane needs 11 + 3 * 2 = 17 words. The shift relies on a small plane count, which
  // ximgRefusalOf checks before it calls this.
  return XIMG_WORD_PALETTE + XIMG_WORDS_PER_COLOUR * ((uint32_t)1 << planes);
}

static Refusal refused(RefusalReason reason, uint32_t number) {
  Refusal refusal = {reason, number};
  return refusal;
}

// Expects a header that isXimgHeader has accepted, as the plane count is read before any size
// check. REFUSAL_XIMG comes back both for an unsupported plane count and for a header that passes
// every test, so a caller has to look at the planes to tell them apart.
Refusal ximgRefusalOf(const uint8_t *header, size_t size) {
  const uint32_t planes = imgHeaderWord(header, IMG_WORD_PLANES);
  if (planes != IMG_MONOCHROME_PLANES && planes != IMG_COLOUR_PLANES) return refused(REFUSAL_XIMG, planes);
  /* Given the first IMGFILTER_HEADER_PROBE_BYTES, fewer are a file that
   * ends inside its header. */
  if (size < 2 * (size_t)(XIMG_WORD_COLOUR_MODEL + 1)) return refused(REFUSAL_TOO_SHORT, (uint32_t)size);
  const uint32_t model = imgHeaderWord(header, XIMG_WORD_COLOUR_MODEL);
  if (model != XIMG_MODEL_RGB) return refused(REFUSAL_XIMG_MODEL, model);
  const uint32_t words = imgHeaderWord(header, IMG_WORD_HEADER_WORDS);
  if (words < wordsNeeded(planes)) return refused(REFUSAL_XIMG_PALETTE, words);
  // The header may claim enough words while the buffer holds fewer; passing this lets
  // imgfilterReadXimg read the whole palette without further checks.
  if (size < 2 * (size_t)wordsNeeded(planes)) return refused(REFUSAL_TOO_SHORT, (uint32_t)size);
  /* One that a host reads itself; the module does not. */
  return refused(REFUSAL_XIMG, planes);
}

uint8_t imgfilterXimgColourLevel(uint32_t value) {
  if (value > XIMG_MOST_LEVEL) value = XIMG_MOST_LEVEL;
  // Adding half the divisor rounds to nearest: 500 gives (127500 + 500) / 1000 = 128. The clamp
  // above keeps the result within a byte.
  return (uint8_t)((value * 255 + XIMG_MOST_LEVEL / 2) / XIMG_MOST_LEVEL);
}

ImgfilterXimgStatus imgfilterReadXimg(const uint8_t *bytes, size_t size, ImgfilterXimg *ximg) {
  if (!isXimgHeader(bytes, size)) return IMGFILTER_XIMG_NONE;
  const Refusal refusal = ximgRefusalOf(bytes, size);
  const uint32_t planes = imgHeaderWord(bytes, IMG_WORD_PLANES);
  const int readablePlanes = planes == IMG_MONOCHROME_PLANES || planes == IMG_COLOUR_PLANES;
  if (refusal.reason == REFUSAL_TOO_SHORT) return IMGFILTER_XIMG_TRUNCATED;
  if (refusal.reason != REFUSAL_XIMG || !readablePlanes) return IMGFILTER_XIMG_REFUSED;
  // Nothing is written to ximg before this point, so on any other status the caller's record is
  // unchanged.
  memset(ximg, 0, sizeof *ximg);
  // Counted in bytes from the file's own header length, not from the shortened length put into
  // standardHeader below.
  ximg->recordOffset = 2 * imgHeaderWord(bytes, IMG_WORD_HEADER_WORDS);
  ximg->planes = (int32_t)planes;
  ximg->colourCount = 1 << planes;
  for (int32_t colour = 0; colour < ximg->colourCount; ++colour) {
    for (size_t component = 0; component < 3; ++component) {
      const size_t word = XIMG_WORD_PALETTE + XIMG_WORDS_PER_COLOUR * (size_t)colour + component;
      ximg->palette[colour][component] = imgfilterXimgColourLevel(imgHeaderWord(bytes, word));
    }
  }
  static const uint8_t kWhite[3] = {255, 255, 255};
  static const uint8_t kBlack[3] = {0, 0, 0};
  // Compared after scaling, so a level of 999, which rounds to 255, still counts as full. Any
  // other pair of colours leaves bilevel at 0.
  if (planes == IMG_MONOCHROME_PLANES && memcmp(ximg->palette[0], kWhite, 3) == 0 &&
      memcmp(ximg->palette[1], kBlack, 3) == 0) {
    ximg->bilevel = 1;
  } else if (planes == IMG_MONOCHROME_PLANES && memcmp(ximg->palette[0], kBlack, 3) == 0 &&
             memcmp(ximg->palette[1], kWhite, 3) == 0) {
    ximg->bilevel = -1;
  }
  memcpy(ximg->standardHeader, bytes, IMGFILTER_XIMG_STANDARD_HEADER_BYTES);
  /* The length word: 8, high byte first. */
  ximg->standardHeader[(size_t)2 * IMG_WORD_HEADER_WORDS] = 0;
  ximg->standardHeader[(size_t)2 * IMG_WORD_HEADER_WORDS + 1] = IMG_SHORT_HEADER_WORDS;
  return IMGFILTER_XIMG_READABLE;
}

int32_t imgfilterXimgPictureBits(const ImgfilterXimg *ximg, int32_t planes) {
  // A one-plane picture in other colours than black and white takes 4 bits a pixel, the layout
  // imgfilterXimgSpreadRow writes.
  return planes == IMG_MONOCHROME_PLANES && ximg->bilevel == 0 ? 4 : planes;
}

static uint8_t bitAt(const uint8_t *bits, uint32_t x) { return (uint8_t)((bits[x / 8] >> (7 - x % 8)) & 1); }

// Packs two pixels a byte, the left one in the high half; an odd last pixel gets a low half of 0.
// Bits 101 become 0x10 0x10. The output outgrows the input, so the buffers must not overlap.
void imgfilterXimgSpreadRow(const uint8_t *bits, uint32_t width, uint8_t *indices) {
  for (uint32_t x = 0; x < width; x += 2) {
    indices[x / 2] = (uint8_t)(bitAt(bits, x) << 4 | (x + 1 < width ? bitAt(bits, x + 1) : 0));
  }
}

// Flips whole bytes, padding bits included: a width of 9 inverts 2 bytes.
void imgfilterXimgInvertRow(uint8_t *bits, uint32_t width) {
  for (size_t i = 0; i < ((size_t)width + 7) / 8; ++i) bits[i] = (uint8_t)~bits[i];
}
