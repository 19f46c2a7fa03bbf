// SPDX-License-Identifier: MIT
#include "imgfilter/text.h"

#include <inttypes.h>
#include <stdio.h>

#include "img/format.h"
#include "imgfilter/records.h"
#include "support/refusal.h"

// Puts result codes, refused headers and size limits into words for a person to read. Fixed texts
// are string literals, but those with numbers are formatted into one buffer per thread, so such a
// text lasts only until the next one is made in the same thread; copy it to keep it. A NULL in
// place of a text means an unknown code or an accepted header.
struct ResultEntry {
  int32_t code;
  const char *words;
};

/* Every code of the module; imgfilter/text.h repeats the table for the
 * reader of the interface. */
static const struct ResultEntry kResultWords[] = {
    {RESULT_OK, "success"},
    {RESULT_CORRUPT_ROW, "truncated or corrupt row data"},
    {RESULT_NO_MEMORY, "out of memory"},
    {RESULT_BAD_REQUEST, "the filter module was given an incomplete request"},
    {RESULT_WRITE_FAILED, "cannot write"},
    {RESULT_READ_FAILED, "cannot read"},
    {RESULT_BAD_FORMAT, "not a GEM IMG file, or its header is truncated"},
    {RESULT_OPEN_FAILED, "cannot open"},
    {RESULT_CREATE_FAILED, "cannot create"},
    {RESULT_BAD_BITS, "the filter module does not support this depth"},
};

/* The texts that name a number, one a thread, as strerror's buffer is. */
static _Thread_local char textWithNumbers[256];

// Searches the table from the top, and gives NULL for a code that is not in it, so check before
// printing.
const char *imgfilterResultText(int32_t code) {
  for (size_t i = 0; i < sizeof kResultWords / sizeof kResultWords[0]; ++i) {
    if (kResultWords[i].code == code) return kResultWords[i].words;
  }
  return NULL;
}

// The row counts matter for RESULT_CORRUPT_ROW alone: 12 rows of 200 give "truncated or corrupt
// row data after row 12 of 200". Other codes keep their plain words, or NULL.
const char *imgfilterLoadFailureText(int32_t result, int32_t rowsDelivered, int32_t height) {
  const char *words = imgfilterResultText(result);
  if (result != RESULT_CORRUPT_ROW) return words;
  if (rowsDelivered <= 0) return "truncated or corrupt row data in the first row";
  snprintf(textWithNumbers, sizeof textWithNumbers, "%s after row %d of %d", words, (int)rowsDelivered, (int)height);
  return textWithNumbers;
}

const char *imgfilterRowOrderText(int32_t index, int32_t due) {
  snprintf(textWithNumbers, sizeof textWithNumbers, "the filter module delivered row %d where row %d was due",
           (int)index, (int)due);
  return textWithNumbers;
}

const char *imgfilterShortLoadText(int32_t rowsDelivered, int32_t height) {
  snprintf(textWithNumbers, sizeof textWithNumbers, "the filter module delivered %d rows of %d", (int)rowsDelivered,
           (int)height);
  return textWithNumbers;
}

const char *imgfilterNoPixelsText(uint64_t width, uint64_t height) {
  snprintf(textWithNumbers, sizeof textWithNumbers, "the picture has no pixels: %" PRIu64 " x %" PRIu64, width, height);
  return textWithNumbers;
}

// The format must hold exactly one %u, which the cast to unsigned matches.
static const char *withNumber(const char *format, uint32_t number) {
  snprintf(textWithNumbers, sizeof textWithNumbers, format, (unsigned)number);
  return textWithNumbers;
}

// The bytes are judged by refusalOf, as in imgfilterHeaderKind, so text and kind cannot disagree
// about a header.
const char *imgfilterRefusalText(const uint8_t *header, size_t size) {
  const Refusal refusal = refusalOf(header, size);
  switch (refusal.reason) {
    case REFUSAL_NONE: return NULL;
    case REFUSAL_EMPTY: return "an empty file, not a GEM IMG file";
    case REFUSAL_NOT_IMG: return "not a GEM IMG file";
    case REFUSAL_TOO_SHORT: return withNumber("too short for a GEM IMG file (%u bytes)", refusal.number);
    case REFUSAL_VERSION:
      return withNumber("a GEM IMG file of version %u, which this module does not read", refusal.number);
    case REFUSAL_HEADER_WORDS:
      return withNumber("a GEM IMG file with an extended header of %u words, which this module does not read",
                        refusal.number);
    case REFUSAL_XIMG:
      return withNumber(refusal.number == 1 ? "an XIMG file of %u plane, which this module does not read"
                                            : "an XIMG file of %u planes, which this module does not read",
                        refusal.number);
    case REFUSAL_XIMG_MODEL: {
      static const char *const kModels[] = {"RGB", "CMY", "HLS", "Pantone"};
      // The model comes from the file and may be any number, so it is checked before it serves as
      // an index; 4 and above are named by number.
      if (refusal.number < sizeof kModels / sizeof kModels[0]) {
        snprintf(textWithNumbers, sizeof textWithNumbers, "an XIMG file of %s colours, which this module does not read",
                 kModels[refusal.number]);
        return textWithNumbers;
      }
      return withNumber("an XIMG file of colour model %u, which this module does not read", refusal.number);
    }
    case REFUSAL_XIMG_PALETTE:
      return withNumber(
          "an XIMG file with a header of %u words, too short for its palette, which this module does "
          "not read",
          refusal.number);
    case REFUSAL_PLANES:
      return withNumber("a GEM IMG file with %u planes; only 1 and 4 planes are supported", refusal.number);
  }
  // Reached only by a reason outside the enum. With no default case, a compiler can warn when a
  // new reason has no text.
  return "not a GEM IMG file";
}

// Checks the upper limit only: a side of 0 passes here and has its own text in
// imgfilterNoPixelsText.
int imgfilterFitsTheFormat(uint64_t width, uint64_t height) {
  return width <= IMG_MAX_DIMENSION && height <= IMG_MAX_DIMENSION;
}

const char *imgfilterTooLargeText(uint64_t width, uint64_t height) {
  snprintf(textWithNumbers, sizeof textWithNumbers,
           "%llu x %llu pixels is too large for a GEM IMG file (at most %d x %d)", (unsigned long long)width,
           (unsigned long long)height, IMG_MAX_DIMENSION, IMG_MAX_DIMENSION);
  return textWithNumbers;
}

/* bytes in words: "N bytes" below a KiB, else tenths of the largest unit
 * that makes at least 1.0, rounded up or down. */
static void putSize(char *text, size_t size, uint64_t bytes, int roundUp) {
  static const char *const units[] = {"TiB", "GiB", "MiB", "KiB"};
  if (bytes < 1024) {
    snprintf(text, size, "%llu %s", (unsigned long long)bytes, bytes == 1 ? "byte" : "bytes");
    return;
  }
  /* In tenths of a unit; past 2^60 bytes the tenths would overflow, and no
   * picture of the format comes near. */
  if (bytes > (UINT64_C(1) << 60)) bytes = UINT64_C(1) << 60;
  // Units run from the largest down, with shifts of 40, 30, 20 and 10 bits. Rounding comes before
  // the choice of unit, so 1000 KiB rounded up is already 10 tenths of a MiB and prints "1.0 MiB",
  // while rounded down it is 9 tenths, falls through and prints "1000.0 KiB".
  for (int i = 0; i < 4; ++i) {
    const uint64_t unit = UINT64_C(1) << (10 * (4 - i));
    const uint64_t scaled = bytes * 10;
    const uint64_t tenths = roundUp ? (scaled + unit - 1) / unit : scaled / unit;
    if (tenths >= 10 || i == 3) {
      snprintf(text, size, "%llu.%llu %s", (unsigned long long)(tenths / 10), (unsigned long long)(tenths % 10),
               units[i]);
      return;
    }
  }
}

// picture must not be a text returned by this file's number-naming functions, since it would then
// overlap the buffer being written. A long one is cut to fit.
const char *imgfilterOverBudgetText(const char *picture, uint64_t width, uint64_t height, uint64_t needed,
                                    uint64_t budget, const char *limitName) {
  // Room enough: the cap in putSize makes "1048576.0 TiB" the longest text.
  char neededText[32];
  char budgetText[32];
  // The need is rounded up and the budget down, so that a slight excess still shows: 1048577 bytes
  // against 1048576 read as "1.1 MiB" against "1.0 MiB", not as two equal sizes.
  putSize(neededText, sizeof neededText, needed, 1);
  putSize(budgetText, sizeof budgetText, budget, 0);
  snprintf(textWithNumbers, sizeof textWithNumbers,
           "%s of %llu x %llu pixels needs %s of memory to read, more than the budget of %s (%s)", picture,
           (unsigned long long)width, (unsigned long long)height, neededText, budgetText, limitName);
  return textWithNumbers;
}
