// SPDX-License-Identifier: MIT
// Descriptors registered under a name (imgfilter/reference_kernel.h,
// krnRegisterStream): the bytes of a stream that can be read only once, kept
// while they are few so that every handle on it starts at its beginning.
#ifndef IMGKERNEL_STREAMS_H
#define IMGKERNEL_STREAMS_H

#include <cstdint>

namespace imgkernel::streams {

// The handle on the stream registered under fileName, or -2 when no stream
// has that name (the caller opens the file). -1 with errno on failure.
int open(const char *fileName);

// For a handle on a stream, what krnRead, krnSeek and krnClose do, and true;
// false for any other handle, which the caller serves as a file.
bool read(int handle, uint8_t *buffer, int32_t count, int32_t &result);
bool seek(int handle, int64_t offset, int origin, int64_t &result);
bool close(int handle, int32_t &result);

int32_t registerStream(const char *fileName, int descriptor);
int32_t unregisterStream(const char *fileName);

}  // namespace imgkernel::streams

#endif
