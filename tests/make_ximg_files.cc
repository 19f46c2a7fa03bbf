// SPDX-License-Identifier: MIT
// Writes the tests' XIMG files (tests/ximg_files.h) into a directory, for
// the hosts whose tests are not C++: the files hosts read, those they
// refuse, and refused.txt, a line "NAME<TAB>WORDS" for each refused one.
#include <cstdio>
#include <string>

#include "tests/ximg_files.h"

namespace {

bool write(const std::string &path, const ximgfiles::Bytes &bytes) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_ximg_files DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  bool ok = true;
  for (const auto &file : ximgfiles::sampleFiles())
    ok = write(directory + "/" + file.name, ximgfiles::file(file.picture)) && ok;
  std::string refused;
  for (const auto &file : ximgfiles::refusedFiles()) {
    ok = write(directory + "/" + file.name, ximgfiles::file(file.picture)) && ok;
    refused += std::string(file.name) + "\t" + file.words + "\n";
  }
  ok = write(directory + "/refused.txt", ximgfiles::Bytes(refused.begin(), refused.end())) && ok;
  if (!ok) std::perror(directory.c_str());
  return ok ? 0 : 1;
}
