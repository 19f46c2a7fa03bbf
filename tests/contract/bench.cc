// SPDX-License-Identifier: MIT
// The contract against the benchmarks' kernel.
#include "bench/memory_kernel.h"
#include "tests/kernel_contract.h"

namespace contract {

std::string readableFile(const std::vector<uint8_t> &bytes) {
  static int count = 0;
  std::string name = "file" + std::to_string(++count);
  memkernel::putFile(name, bytes);
  return name;
}

std::string missingFile() { return "missing"; }

bool misuseStopsTheRun() { return false; }

}  // namespace contract
