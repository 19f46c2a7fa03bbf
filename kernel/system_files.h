// SPDX-License-Identifier: MIT
// The operating system's file calls beneath the reference kernel: one
// layer over POSIX, one over the Windows C runtime. Each call does one
// system call, returns a negative value on failure with errno set, and
// leaves retrying and error keeping to the kernel above it.
#ifndef IMGKERNEL_SYSTEM_FILES_H
#define IMGKERNEL_SYSTEM_FILES_H

#include <cstdint>

namespace imgkernel::system {

// Opens fileName with the kernel's KRN_OPEN_* flags and KRN_PERMISSION_*
// bits; returns a descriptor of 0 or more.
int openFile(const char *fileName, int32_t flags, int32_t permission);
// origin is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position.
int64_t seekFile(int descriptor, int64_t offset, int origin);
// Moves at most count bytes once; returns the count moved, 0 at the end.
int64_t readFile(int descriptor, void *buffer, int32_t count);
int64_t writeFile(int descriptor, const void *buffer, int32_t count);
int closeFile(int descriptor);
// A second descriptor on the same open file, not inherited by children.
int duplicateFile(int descriptor);

}  // namespace imgkernel::system

#endif
