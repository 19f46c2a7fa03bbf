// SPDX-License-Identifier: MIT
// The module's result codes (filter/records.h) in words: one table for
// every message of the host. probe, decode and encode add only what they
// know beside the code: the row, the file, the system's reason.
#ifndef HOST_RESULT_WORDS_H
#define HOST_RESULT_WORDS_H

#include <cstdint>
#include <string>

namespace gemimg {

// "truncated or corrupt row data", "out of memory", "cannot open", ...;
// a code the table does not know: "the filter module failed with result N".
std::string resultWords(int32_t result);

}  // namespace gemimg

#endif
