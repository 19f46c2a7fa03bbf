// SPDX-License-Identifier: MIT
// The contract against the reference kernel: files on the disk.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tests/kernel_contract.h"

namespace contract {
namespace {

const std::string &directory() {
  static const std::string made = [] {
    char pattern[] = "/tmp/kernel-contract-XXXXXX";
    const char *name = ::mkdtemp(pattern);
    return std::string(name != nullptr ? name : "/tmp");
  }();
  return made;
}

}  // namespace

std::string readableFile(const std::vector<uint8_t> &bytes) {
  static int count = 0;
  std::string name = directory() + "/file" + std::to_string(++count);
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return name;
}

std::string missingFile() { return directory() + "/missing"; }

bool misuseStopsTheRun() { return false; }

}  // namespace contract
