// SPDX-License-Identifier: MIT
#include "img/format.h"
#include "imgfilter/probe.h"
#include "support/refusal.h"

/* The highest version number that still reads as GEM IMG's: a header word,
 * whose high byte a text or another format would fill. */
#define MAX_PLAUSIBLE_VERSION 0xFF
/* The most planes a GEM IMG file of another version is taken to have. */
#define MAX_PLAUSIBLE_PLANES 32

/* The bytes of a header up to and including word index. */
static size_t bytesThrough(size_t index) { return 2 * (index + 1); }

static Refusal refused(RefusalReason reason, uint32_t number) {
  Refusal refusal = {reason, number};
  return refusal;
}

/* A header of the usual length whose version is not 1, but whose planes
 * are a count that a picture could have. */
static int isOtherVersion(const uint8_t *header, size_t size) {
  if (size < bytesThrough(IMG_WORD_PLANES)) return 0;
  const uint32_t version = imgHeaderWord(header, IMG_WORD_VERSION);
  const uint32_t words = imgHeaderWord(header, IMG_WORD_HEADER_WORDS);
  const uint32_t planes = imgHeaderWord(header, IMG_WORD_PLANES);
  return version != IMG_VERSION && version <= MAX_PLAUSIBLE_VERSION &&
         (words == IMG_SHORT_HEADER_WORDS || words == IMG_LONG_HEADER_WORDS) && planes >= 1 &&
         planes <= MAX_PLAUSIBLE_PLANES;
}

Refusal refusalOf(const uint8_t *header, size_t size) {
  if (size == 0) return refused(REFUSAL_EMPTY, 0);
  if (isOtherVersion(header, size)) return refused(REFUSAL_VERSION, imgHeaderWord(header, IMG_WORD_VERSION));
  if (size < bytesThrough(IMG_WORD_HEADER_WORDS) || imgHeaderWord(header, IMG_WORD_VERSION) != IMG_VERSION) {
    return refused(REFUSAL_NOT_IMG, 0);
  }
  const uint32_t words = imgHeaderWord(header, IMG_WORD_HEADER_WORDS);
  if (isXimgHeader(header, size)) return ximgRefusalOf(header, size);
  if (words > IMG_LONG_HEADER_WORDS) return refused(REFUSAL_HEADER_WORDS, words);
  if (words != IMG_SHORT_HEADER_WORDS && words != IMG_LONG_HEADER_WORDS) return refused(REFUSAL_NOT_IMG, 0);
  if (size < bytesThrough(IMG_WORD_PLANES)) return refused(REFUSAL_TOO_SHORT, (uint32_t)size);
  if (!imgIsAcceptedHeader(header)) return refused(REFUSAL_PLANES, imgHeaderWord(header, IMG_WORD_PLANES));
  if (size < (size_t)imgHeaderBytes(header)) return refused(REFUSAL_TOO_SHORT, (uint32_t)size);
  return refused(REFUSAL_NONE, 0);
}

ImgfilterHeaderKind imgfilterHeaderKind(const uint8_t *header, size_t size) {
  switch (refusalOf(header, size).reason) {
    case REFUSAL_NONE: return IMGFILTER_HEADER_ACCEPTED;
    case REFUSAL_EMPTY:
    case REFUSAL_NOT_IMG: return IMGFILTER_HEADER_NOT_IMG;
    case REFUSAL_TOO_SHORT: return IMGFILTER_HEADER_TRUNCATED;
    case REFUSAL_VERSION:
    case REFUSAL_HEADER_WORDS:
    case REFUSAL_XIMG:
    case REFUSAL_XIMG_MODEL:
    case REFUSAL_XIMG_PALETTE:
    case REFUSAL_PLANES: return IMGFILTER_HEADER_UNREAD;
  }
  return IMGFILTER_HEADER_NOT_IMG;
}
