// SPDX-License-Identifier: MIT
// The contract against the fuzzers' kernel, which stops the run on misuse.
#include "fuzz/fuzz_kernel.h"
#include "tests/kernel_contract.h"

namespace contract {

std::string readableFile(const std::vector<uint8_t> &bytes) {
  static int count = 0;
  std::string name = "file" + std::to_string(++count);
  fuzzkernel::putFile(name, bytes.data(), bytes.size());
  return name;
}

std::string missingFile() { return "missing"; }

bool misuseStopsTheRun() { return true; }

}  // namespace contract
