// SPDX-License-Identifier: MIT
#include "host/result_words.h"

#include "filter/records.h"

namespace gemimg {
namespace {

struct ResultEntry {
  int32_t result;
  const char *words;
};

// Every code the module returns besides RESULT_OK.
constexpr ResultEntry kResultWords[] = {
    {RESULT_CORRUPT_ROW, "truncated or corrupt row data"},
    {RESULT_NO_MEMORY, "out of memory"},
    {RESULT_WRITE_FAILED, "cannot write"},
    {RESULT_READ_FAILED, "cannot read"},
    {RESULT_BAD_FORMAT, "not a GEM IMG file, or its header is truncated"},
    {RESULT_OPEN_FAILED, "cannot open"},
    {RESULT_CREATE_FAILED, "cannot create"},
    {RESULT_BAD_BITS, "the filter module does not support this depth"},
};

}  // namespace

std::string resultWords(int32_t result) {
  for (const ResultEntry &entry : kResultWords) {
    if (entry.result == result) return entry.words;
  }
  return "the filter module failed with result " + std::to_string(result);
}

}  // namespace gemimg
