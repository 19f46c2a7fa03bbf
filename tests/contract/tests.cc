// SPDX-License-Identifier: MIT
// The contract against the unit tests' recording kernel.
#include "tests/kernel_contract.h"
#include "tests/test_kernel.h"

namespace contract {

std::string readableFile(const std::vector<uint8_t> &bytes) {
  static int count = 0;
  std::string name = "file" + std::to_string(++count);
  testkernel::putFile(name, bytes);
  return name;
}

std::string missingFile() { return "missing"; }

bool misuseStopsTheRun() { return false; }

}  // namespace contract
