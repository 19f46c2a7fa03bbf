// SPDX-License-Identifier: MIT
/*
 * The filter module's results and refusals in words, the same for every
 * host: gemimg, the gdk-pixbuf loader and the web page show what these
 * return.
 *
 * Part of libimgfilter_support, a small static C library (libc only) that
 * hosts of the module link. Usable from C and C++.
 */
#ifndef IMGFILTER_TEXT_H
#define IMGFILTER_TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The words for a result code of the module (imgfilter/records.h), for a
 * message to the user; a static string, never to be freed:
 *
 *   RESULT_OK             "success"
 *   RESULT_CORRUPT_ROW    "truncated or corrupt row data"
 *   RESULT_NO_MEMORY      "out of memory"
 *   RESULT_BAD_REQUEST    "the filter module was given an incomplete request"
 *   RESULT_WRITE_FAILED   "cannot write"
 *   RESULT_READ_FAILED    "cannot read"
 *   RESULT_BAD_FORMAT     "not a GEM IMG file, or its header is truncated"
 *   RESULT_OPEN_FAILED    "cannot open"
 *   RESULT_CREATE_FAILED  "cannot create"
 *   RESULT_BAD_BITS       "the filter module does not support this depth"
 *
 * NULL for any other value: the module returns those only as a host's own
 * callback stopped it, and only the host has words for them. */
const char *imgfilterResultText(int32_t code);

/* Why a load that ended with result failed, after rowsDelivered of height
 * rows: for RESULT_CORRUPT_ROW "truncated or corrupt row data in the first
 * row" or "... after row N of M"; otherwise imgfilterResultText(result). */
const char *imgfilterLoadFailureText(int32_t result, int32_t rowsDelivered, int32_t height);

/* Why a host stops a load whose module delivered row index where row due
 * was due: "the filter module delivered row I where row D was due". In the
 * same buffer as imgfilterRefusalText's text. */
const char *imgfilterRowOrderText(int32_t index, int32_t due);

/* Why a load that the module ended well is not whole: "the filter module
 * delivered N rows of M". In the same buffer as imgfilterRefusalText's
 * text. */
const char *imgfilterShortLoadText(int32_t rowsDelivered, int32_t height);

/* Why a host shows nothing of a picture that the module reads but that has
 * no pixels, a width or a height of 0: "the picture has no pixels: W x H".
 * In the same buffer as imgfilterRefusalText's text. */
const char *imgfilterNoPixelsText(uint64_t width, uint64_t height);

/* Why the module refuses a file that begins with these size bytes
 * (IMGFILTER_HEADER_PROBE_BYTES of them, from imgfilter/probe.h, or the
 * whole of a shorter file):
 *
 *   "an empty file, not a GEM IMG file"
 *   "not a GEM IMG file"
 *   "too short for a GEM IMG file (N bytes)"
 *   "a GEM IMG file of version N, which this module does not read"
 *   "a GEM IMG file with an extended header of N words, which this module
 *    does not read"
 *   "an XIMG file of N planes, which this module does not read"
 *   "an XIMG file of CMY colours, which this module does not read" (HLS,
 *    Pantone; "of colour model N" for another)
 *   "an XIMG file with a header of N words, too short for its palette,
 *    which this module does not read"
 *   "a GEM IMG file with N planes; only 1 and 4 planes are supported"
 *
 * NULL for a header that the module accepts. The text lives in a buffer of
 * the calling thread's, which the thread's next call of a function of this
 * header may overwrite, as strerror's may. */
const char *imgfilterRefusalText(const uint8_t *header, size_t size);

/* Whether a picture of width x height pixels fits in a GEM IMG header:
 * both at most 65535. */
int imgfilterFitsTheFormat(uint64_t width, uint64_t height);

/* Why a picture of width x height pixels cannot be saved: "W x H pixels is
 * too large for a GEM IMG file (at most 65535 x 65535)". In the calling
 * thread's buffer, as imgfilterRefusalText's text is. */
const char *imgfilterTooLargeText(uint64_t width, uint64_t height);

/* The memory a host lets the pictures it reads take when nothing says
 * otherwise: 1 GiB, which a 600-dpi page and a poster fit in. */
#define IMGFILTER_DEFAULT_MEMORY_BUDGET (UINT64_C(1) << 30)

/* Why a host refuses a picture before it allocates it: "PICTURE of W x H
 * pixels needs N of memory to read, more than the budget of B (LIMIT)",
 * where picture names what is read ("a picture", "an interlaced PNG"),
 * needed is what the host would allocate and budget what it allows, both
 * in bytes, shown as "N bytes" or in tenths of a KiB, MiB, GiB or TiB (the
 * need rounded up, the budget down), and limitName says which budget it is
 * and how it is set ("--max-memory"). In the calling thread's buffer, as
 * imgfilterRefusalText's text is. */
const char *imgfilterOverBudgetText(const char *picture, uint64_t width, uint64_t height, uint64_t needed,
                                    uint64_t budget, const char *limitName);

#ifdef __cplusplus
}
#endif

#endif
