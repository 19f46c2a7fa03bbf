// SPDX-License-Identifier: MIT
#include "filter/platform.h"

#if !defined(_WIN32)
extern "C" char *lstrcpyA(char *destination, const char *source) {
  char *out = destination;
  // The copied byte itself is tested, so the terminator lands before the loop ends.
  while ((*out++ = *source++) != '\0') {
  }
  return destination;
}
#endif
