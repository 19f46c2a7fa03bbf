// SPDX-License-Identifier: MIT
// Running the built gemimg (and Netpbm's tools) as a user does, in a fresh
// directory per test, and the small file helpers the end-to-end tests share.
#ifndef TESTS_E2E_HARNESS_H
#define TESTS_E2E_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int status = -1;   // exit status; 128 + signal when killed by one
  long peakKiB = 0;  // the largest resident set of the process, in KiB
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdinFile;                                         // empty: /dev/null
  std::string stdoutFile;                                        // empty: captured into Outcome::out
  std::vector<std::pair<std::string, std::string>> environment;  // added
  bool withoutModuleVariable = true;                             // GEMIMG_MODULE removed unless given
};

// Runs program (searched in PATH when it has no slash) with arguments.
Outcome run(const std::vector<std::string> &command, const RunOptions &options = {});
// Runs the gemimg under test.
Outcome gemimg(const std::vector<std::string> &arguments, const RunOptions &options = {});
// True when a program is on the PATH.
bool haveProgram(const std::string &name);

Bytes readFile(const std::string &path);
void writeFile(const std::string &path, const Bytes &bytes);
void writeText(const std::string &path, const std::string &text);
bool exists(const std::string &path);
// The names in a directory, sorted, without . and ..
std::vector<std::string> listDirectory(const std::string &path);

// A binary PBM (P4) of width x height from rows of bit strings ("10110").
Bytes pbm(const std::vector<std::string> &rows);
// A binary PBM of random pixels, the bits past the width clear.
Bytes randomPbm(uint32_t width, uint32_t height, uint32_t seed);

// A raw Netpbm picture as written by gemimg and Netpbm's tools.
struct Pnm {
  char format = 0;  // '4' or '6' (raw PBM or PPM), '5' PGM
  uint32_t width = 0, height = 0, maxval = 1;
  Bytes data;
};
Pnm parsePnm(const Bytes &bytes);

// A temporary directory per test, removed afterwards.
class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
};

// The GEM IMG header of a file of that size and plane count.
Bytes imgHeader(uint32_t width, uint32_t height, uint8_t planes);
Bytes concat(Bytes a, const Bytes &b);

}  // namespace e2e

#endif
