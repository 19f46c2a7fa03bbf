// SPDX-License-Identifier: MIT
// The contract against the plugins' memory kernel: byte ranges named by
// their address.
#include <cstdio>
#include <deque>

#include "plugin/memory_kernel.h"
#include "tests/kernel_contract.h"

namespace contract {

std::string readableFile(const std::vector<uint8_t> &bytes) {
  static std::deque<std::vector<uint8_t>> contents;
  static std::deque<MemoryFile> files;
  contents.push_back(bytes);
  files.push_back(MemoryFile{contents.back().data(), contents.back().size(), nullptr, nullptr, nullptr, 0, 0, 0});
  char name[MEMORY_FILE_NAME_SIZE];
  std::snprintf(name, sizeof name, MEMORY_FILE_PREFIX "%p", static_cast<void *>(&files.back()));
  return name;
}

std::string missingFile() { return "not-a-memory-file"; }

bool misuseStopsTheRun() { return false; }

}  // namespace contract
