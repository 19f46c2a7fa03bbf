// SPDX-License-Identifier: MIT
// Small GEM IMG files built byte by byte for tests.
#ifndef TESTS_IMG_FILES_H
#define TESTS_IMG_FILES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace imgfiles {

// A header of 8 words (or 9 when headerWords is 9, the extra word zero).
inline std::vector<uint8_t> header(int width, int height, int planes = 1, int patternLength = 1, int headerWords = 8) {
  // One header word a group.
  // clang-format off
  std::vector<uint8_t> bytes = {
      0, 1,
      0, static_cast<uint8_t>(headerWords),
      0, static_cast<uint8_t>(planes),
      static_cast<uint8_t>(patternLength >> 8), static_cast<uint8_t>(patternLength),
      0, 0x55,
      0, 0x55,
      static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
      static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  // clang-format on
  for (int extra = 8; extra < headerWords; ++extra) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

// A header followed by the record stream.
inline std::vector<uint8_t> file(std::vector<uint8_t> head, std::initializer_list<uint8_t> stream) {
  head.insert(head.end(), stream.begin(), stream.end());
  return head;
}

}  // namespace imgfiles

#endif
