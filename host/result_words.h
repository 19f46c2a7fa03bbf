// SPDX-License-Identifier: MIT
// The module's result codes in words for every message of the host, from
// the table that every host shares (imgfilter/text.h). probe, decode and
// encode add only what they know beside the code: the row, the file, the
// system's reason.
#ifndef HOST_RESULT_WORDS_H
#define HOST_RESULT_WORDS_H

#include <cstdint>
#include <string>

namespace gemimg {

// "truncated or corrupt row data", "out of memory", "cannot open", ...;
// a code that is not the module's: "the filter module failed with result N".
std::string resultWords(int32_t result);

}  // namespace gemimg

#endif
