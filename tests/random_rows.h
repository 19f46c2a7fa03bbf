// SPDX-License-Identifier: MIT
// One-bit rows for round trips: solid runs of 00 and FF, runs of one other
// byte, and stretches of random bytes, of random lengths, so that every kind
// of record and every cut (127-byte runs, 126-byte literals) turns up.
#ifndef TESTS_RANDOM_ROWS_H
#define TESTS_RANDOM_ROWS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace randomrows {

inline std::vector<uint8_t> row(size_t rowBytes, std::mt19937 &random) {
  std::vector<uint8_t> bytes;
  while (bytes.size() < rowBytes) {
    const size_t length = std::min<size_t>(rowBytes - bytes.size(), 1 + random() % 300);
    const auto value = static_cast<uint8_t>(random());
    switch (random() % 4) {
      case 0: bytes.insert(bytes.end(), length, 0x00); break;
      case 1: bytes.insert(bytes.end(), length, 0xFF); break;
      case 2: bytes.insert(bytes.end(), length, value); break;
      default:
        for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(random()));
    }
  }
  return bytes;
}

// height rows of a one-bit image width pixels wide.
inline std::vector<std::vector<uint8_t>> rows(int32_t width, int32_t height, std::mt19937 &random) {
  std::vector<std::vector<uint8_t>> all;
  for (int32_t y = 0; y < height; ++y) all.push_back(row((static_cast<size_t>(width) + 7) / 8, random));
  return all;
}

}  // namespace randomrows

#endif
