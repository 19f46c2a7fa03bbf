// SPDX-License-Identifier: MIT
#include "host/failure.h"

#include <cstring>

namespace gemimg {

std::string systemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace gemimg
