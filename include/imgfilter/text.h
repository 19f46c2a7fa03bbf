// SPDX-License-Identifier: MIT
/*
 * The filter module's result codes in words, the same for every host.
 *
 * Part of libimgfilter_support, a small static C library (libc only) that
 * hosts of the module link. Usable from C and C++.
 */
#ifndef IMGFILTER_TEXT_H
#define IMGFILTER_TEXT_H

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

#ifdef __cplusplus
}
#endif

#endif
