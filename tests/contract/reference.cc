// SPDX-License-Identifier: MIT
// The contract against the reference kernel: files on the disk.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "tests/kernel_contract.h"

namespace contract {
namespace {

// A directory of the run's own, removed with everything in it at exit.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kernel-contract-XXXXXX";
    const char *name = ::mkdtemp(pattern);
    if (name != nullptr) path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

const std::string &directory() {
  static const Scratch scratch;
  return scratch.path();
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
