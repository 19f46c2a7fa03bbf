// SPDX-License-Identifier: MIT
// Small GEM IMG files built byte by byte for tests.
#ifndef TESTS_IMG_FILES_H
#define TESTS_IMG_FILES_H

#include <cstdint>
#include <initializer_list>
#include <string>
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

// A case's name as GoogleTest takes it for a parameterised test's name:
// letters, digits and underscores, every other run of characters one
// underscore.
inline std::string testName(const std::string &name) {
  std::string out;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace imgfiles

#endif
