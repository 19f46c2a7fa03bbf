// SPDX-License-Identifier: MIT
// Text that comes from outside (file names, bytes of a file's header) is
// bytes, which may or may not be UTF-8: its sequences, and the form in
// which gemimg shows it.
#ifndef HOST_UTF8_TEXT_H
#define HOST_UTF8_TEXT_H

#include <cstddef>
#include <string>

namespace gemimg {

// The UTF-8 sequence at text[at]: its length when well-formed, else the
// length of its longest start that could begin one (at least 1). Overlong
// forms, surrogates and code points past U+10FFFF are not well-formed.
struct Utf8Sequence {
  size_t length;
  bool wellFormed;
};
Utf8Sequence utf8Sequence(const std::string &text, size_t at);

// text as gemimg prints it, on a terminal or in a log: every control
// character as \xHH, byte by byte (C0 and DEL; C1 both as a lone byte and
// as UTF-8), so that a name or a file cannot move the cursor, retitle the
// window or cut a message short with a NUL, as ls and stat quote names.
// Everything else is kept as it is.
std::string shownText(const std::string &text);

}  // namespace gemimg

#endif
