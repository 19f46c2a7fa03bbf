// SPDX-License-Identifier: MIT
// Files registered under a name as another file with some of its bytes
// replaced (kernel/reference_kernel.h, krnRegisterSplice). A handle on a
// splice holds a handle on its source, opened through the kernel's own
// services, and maps every read, write and seek onto it.
#ifndef IMGKERNEL_SPLICES_H
#define IMGKERNEL_SPLICES_H

#include <cstdint>

namespace imgkernel::splices {

// The handle on the splice registered under fileName, its source opened
// with flags and permission, or -2 when no splice has that name (the caller
// opens it otherwise). -1 with errno on failure.
int open(const char *fileName, int32_t flags, int32_t permission);

// For a handle on a splice, what krnRead, krnWrite, krnSeek and krnClose do,
// and true; false for any other handle. A result of -1 leaves errno set.
bool read(int handle, uint8_t *buffer, int32_t count, int32_t &result);
bool write(int handle, const uint8_t *buffer, int32_t count, int32_t &result);
bool seek(int handle, int64_t offset, int origin, int64_t &result);
bool close(int handle, int32_t &result);

int32_t registerSplice(const char *fileName, const char *sourceName, int32_t offset, int32_t replacedCount,
                       const uint8_t *bytes, int32_t count);
int32_t unregisterSplice(const char *fileName);

}  // namespace imgkernel::splices

#endif
