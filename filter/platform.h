// SPDX-License-Identifier: MIT
// What the module takes from its platform besides the kernel services: the
// narrow-string copy lstrcpyA. Windows provides it; elsewhere the module
// carries a stand-in of its own with the same contract.
#ifndef FILTER_PLATFORM_H
#define FILTER_PLATFORM_H

#if defined(_WIN32)
#include <windows.h>
#else
extern "C" {
// Copies the NUL-terminated source, terminator included, to destination and
// returns destination. The caller guarantees the room.
char *lstrcpyA(char *destination, const char *source);
}
#endif

#endif
