// SPDX-License-Identifier: MIT
// tests/refusals.txt: unusual and hostile files with the words that every
// host shows for them, read by each host's tests.
#ifndef TESTS_REFUSAL_TABLE_H
#define TESTS_REFUSAL_TABLE_H

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace refusals {

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string loaderError;  // the GdkPixbufError's name, UNKNOWN_TYPE or CORRUPT_IMAGE
  std::string words;
};

inline void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// The cases of the table at path; none when it cannot be read.
inline std::vector<Case> readTable(const std::string &path) {
  std::vector<Case> cases;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Case c;
    std::string hex;
    std::getline(fields, c.name, '\t');
    std::getline(fields, hex, '\t');
    std::getline(fields, c.loaderError, '\t');
    std::getline(fields, c.words);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      c.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    cases.push_back(c);
  }
  return cases;
}

}  // namespace refusals

#endif
