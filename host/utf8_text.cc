// SPDX-License-Identifier: MIT
#include "host/utf8_text.h"

#include <cstdio>

namespace gemimg {

Utf8Sequence utf8Sequence(const std::string &text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  if (lead < 0x80) return {1, true};
  // The continuation bytes that follow the lead, and the range of the
  // first, which the lead narrows; the others are 0x80-0xBF.
  size_t continuations = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t i = 1; i <= continuations; ++i) {
    const unsigned next = byte(at + i);
    if (next < low || next > high) return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

std::string shownText(const std::string &text) {
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](unsigned char byte) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  };
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const Utf8Sequence sequence = utf8Sequence(text, at);
    // U+0080 to U+009F are C2 80 to C2 9F; a lone 80 to 9F is C1 to a
    // terminal that does not read UTF-8.
    const bool c1 = sequence.wellFormed ? lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0
                                        : lead >= 0x80 && lead < 0xA0;
    if (lead < 0x20 || lead == 0x7F || c1) {
      for (size_t i = 0; i < sequence.length; ++i) escape(static_cast<unsigned char>(text[at + i]));
    } else {
      shown.append(text, at, sequence.length);
    }
    at += sequence.length;
  }
  return shown;
}

}  // namespace gemimg
