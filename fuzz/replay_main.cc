// SPDX-License-Identifier: MIT
// Runs a fuzz harness without libFuzzer: every file named on the command
// line, and every file in every directory named there, goes through
// LLVMFuzzerTestOneInput once. A harness that finds a fault aborts, so the
// replay fails on the first bad input and names it.
//
//   <target>_replay [--prefix=HEX] PATH...
//
// --prefix puts the given bytes before every input: it turns plain files
// (the samples) into inputs of a harness that takes its options first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

bool parseHex(const std::string &text, std::vector<uint8_t> &bytes) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Regular files of a directory, sorted, without hidden ones (.gitkeep).
std::vector<fs::path> inputsIn(const fs::path &directory) {
  std::vector<fs::path> paths;
  for (const auto &entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
      paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<uint8_t> prefix;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--prefix=", 0) == 0) {
      if (!parseHex(argument.substr(9), prefix)) {
        std::fprintf(stderr, "replay: bad --prefix\n");
        return 2;
      }
      continue;
    }
    const fs::path path(argument);
    if (fs::is_directory(path)) {
      const auto found = inputsIn(path);
      inputs.insert(inputs.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path)) {
      inputs.push_back(path);
    } else {
      std::fprintf(stderr, "replay: no such file or directory: %s\n", argument.c_str());
      return 2;
    }
  }
  for (const fs::path &path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data = prefix;
    data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s\n", path.string().c_str());
    // A copy of exactly the input's size, so that a read past its end shows.
    std::vector<uint8_t> exact(data.begin(), data.end());
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
