// SPDX-License-Identifier: MIT
#include "host/result_words.h"

#include "imgfilter/text.h"

namespace gemimg {

// A null from the shared table marks an unknown code, whose number is then shown.
std::string resultWords(int32_t result) {
  if (const char *words = imgfilterResultText(result)) return words;
  return "the filter module failed with result " + std::to_string(result);
}

}  // namespace gemimg
