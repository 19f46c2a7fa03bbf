// SPDX-License-Identifier: MIT
// The contract against the web page's kernel.
#include <cstring>

#include "tests/kernel_contract.h"
#include "web/memory_kernel.h"

namespace contract {

std::string readableFile(const std::vector<uint8_t> &bytes) {
  static int count = 0;
  std::string name = "file" + std::to_string(++count);
  uint8_t *data = web::makeFile(name, bytes.size());
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return name;
}

std::string missingFile() { return "missing"; }

bool misuseStopsTheRun() { return false; }

}  // namespace contract
