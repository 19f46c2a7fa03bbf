// SPDX-License-Identifier: MIT
#include "imgfilter/text.h"

#include <stddef.h>

#include "imgfilter/records.h"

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

const char *imgfilterResultText(int32_t code) {
  for (size_t i = 0; i < sizeof kResultWords / sizeof kResultWords[0]; ++i) {
    if (kResultWords[i].code == code) return kResultWords[i].words;
  }
  return NULL;
}
