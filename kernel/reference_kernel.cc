// SPDX-License-Identifier: MIT
// The reference kernel over the system's files (kernel/system_files.h:
// POSIX, or the Windows C runtime). Handles are the system's file
// descriptors; every failure is a negative result, with the system error kept
// for krnLastError.
#include "imgfilter/reference_kernel.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/splices.h"
#include "kernel/streams.h"
#include "kernel/system_files.h"

namespace {

// One value for each thread, set only by fail(); a call that succeeds does not reset it.
thread_local int32_t lastError = 0;

// Copies errno at once, so nothing that could change errno may run between the failed call and
// this one. The -1 lets a service report and return in a single statement.
int32_t fail() {
  lastError = errno;
  return -1;
}

// The count and the entries share one allocation, so a single free releases both.
struct KernelPalette {
  int32_t count;
  uint8_t entries[];
};

constexpr int32_t kMaxPaletteEntries = 256;

}  // namespace

extern "C" {

// Looks for the name among the splices, then the streams, then the system's files, so a registered
// name hides a file of the same name. From either registry, -1 is a failure that ends the call,
// while another negative value passes the name on to the next step.
int32_t krnOpen(const char *fileName, int32_t flags, int32_t permission) {
  if (fileName == nullptr) {
    errno = EINVAL;
    return fail();
  }
  int fd = imgkernel::splices::open(fileName, flags, permission);
  if (fd == -1) return fail();
  if (fd >= 0) return fd;
  fd = imgkernel::streams::open(fileName);
  if (fd == -1) return fail();
  if (fd >= 0) return fd;
  // A signal can interrupt the open before it has a result, so it is simply tried again.
  do {
    fd = imgkernel::system::openFile(fileName, flags, permission);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail();
  return fd;
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  int whence;
  switch (origin) {
    case KRN_SEEK_SET: whence = SEEK_SET; break;
    case KRN_SEEK_CURRENT: whence = SEEK_CUR; break;
    case KRN_SEEK_END: whence = SEEK_END; break;
    default: errno = EINVAL; return fail();
  }
  int64_t position = 0;
  // Each registry returns true when it has dealt with the handle and then leaves the outcome in
  // position. The system's seek runs only when both return false.
  if (!imgkernel::splices::seek(handle, offset, whence, position) &&
      !imgkernel::streams::seek(handle, offset, whence, position)) {
    position = imgkernel::system::seekFile(handle, offset, whence);
  }
  if (position < 0) return fail();
  // The system's positions are 64 bits wide but the result has 32, so a larger one is reported as
  // an error and not cut to a wrong number.
  if (position > INT32_MAX) {
    errno = EOVERFLOW;
    return fail();
  }
  return static_cast<int32_t>(position);
}

// Reads until count bytes or the end of the file, so that a short count
// means the end of the data, also on pipes.
int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) {
    errno = EINVAL;
    return fail();
  }
  auto *bytes = static_cast<uint8_t *>(buffer);
  // The return value says whether the splices handled the call, and spliced carries the byte count
  // or a negative failure. The streams, and the writes and closes below, work the same way.
  if (int32_t spliced = 0; imgkernel::splices::read(handle, bytes, count, spliced)) {
    return spliced < 0 ? fail() : spliced;
  }
  if (int32_t fromStream = 0; imgkernel::streams::read(handle, bytes, count, fromStream)) {
    return fromStream < 0 ? fail() : fromStream;
  }
  int32_t done = 0;
  // A pipe may give 60 of 100 bytes; the loop then asks for the other 40 at bytes + 60. An
  // interrupted read keeps what is done so far, but any other error fails the whole call, even
  // after some bytes have arrived.
  while (done < count) {
    const int64_t got = imgkernel::system::readFile(handle, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  if (count < 0 || (buffer == nullptr && count > 0)) {
    errno = EINVAL;
    return fail();
  }
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  if (int32_t spliced = 0; imgkernel::splices::write(handle, bytes, count, spliced)) {
    return spliced < 0 ? fail() : spliced;
  }
  int32_t done = 0;
  while (done < count) {
    const int64_t put = imgkernel::system::writeFile(handle, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for fail() to keep.
      if (put == 0) errno = EIO;
      // A short count still leaves the reason for the host to report.
      const int32_t failed = fail();
      // If 4096 of 8192 bytes go out before the disk fills, the result is 4096 and krnLastError()
      // gives ENOSPC; with nothing written it is -1.
      return done > 0 ? done : failed;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
}

int32_t krnClose(int32_t handle) {
  if (int32_t closed = 0; imgkernel::splices::close(handle, closed)) return closed < 0 ? fail() : 0;
  if (int32_t closed = 0; imgkernel::streams::close(handle, closed)) return closed < 0 ? fail() : 0;
  // An interrupted close counts as done and is not repeated: on Linux the descriptor is already
  // released, and a second close could hit one that another thread has just opened.
  if (imgkernel::system::closeFile(handle) != 0 && errno != EINTR) return fail();
  return 0;
}

void *krnAlloc(int32_t size) {
  if (size < 0) return nullptr;
  // malloc(0) may return null, which a caller would take for a lack of memory, so an empty request
  // gets one byte.
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void krnFree(void *block) { std::free(block); }

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (bitmap == nullptr || width < 0 || height < 0 || bitsPerPixel <= 0) return -1;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->flags |= BITMAP_FLAG_SET_UP;
  return 1;
}

// Copies the entries, so the caller's array need not outlive the call. At most 256 entries of 4
// bytes, 1024 in all, are taken. A null result leaves krnLastError() unchanged.
PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  if (entries == nullptr || count <= 0 || count > kMaxPaletteEntries) return nullptr;
  const size_t entryBytes = static_cast<size_t>(count) * 4;
  auto *palette = static_cast<KernelPalette *>(std::malloc(sizeof(KernelPalette) + entryBytes));
  if (palette == nullptr) return nullptr;
  palette->count = count;
  std::memcpy(palette->entries, entries, entryBytes);
  return palette;
}

int32_t krnPaletteCount(PaletteHandle palette) {
  return palette == nullptr ? 0 : static_cast<const KernelPalette *>(palette)->count;
}

// The pointer leads into the palette's own block and is valid until krnReleasePalette.
const uint8_t *krnPaletteEntries(PaletteHandle palette) {
  return palette == nullptr ? nullptr : static_cast<const KernelPalette *>(palette)->entries;
}

void krnReleasePalette(PaletteHandle palette) { std::free(palette); }

int32_t krnLastError(void) { return lastError; }

// As in the other registry calls below, a nonzero result becomes -1 and the errno that the
// registry left is kept for krnLastError().
int32_t krnRegisterStream(const char *fileName, int32_t descriptor) {
  return imgkernel::streams::registerStream(fileName, descriptor) == 0 ? 0 : fail();
}

int32_t krnUnregisterStream(const char *fileName) {
  return imgkernel::streams::unregisterStream(fileName) == 0 ? 0 : fail();
}

int32_t krnRegisterSplice(const char *fileName, const char *sourceName, int32_t offset, int32_t replacedCount,
                          const uint8_t *bytes, int32_t count) {
  return imgkernel::splices::registerSplice(fileName, sourceName, offset, replacedCount, bytes, count) == 0 ? 0
                                                                                                            : fail();
}

int32_t krnUnregisterSplice(const char *fileName) {
  return imgkernel::splices::unregisterSplice(fileName) == 0 ? 0 : fail();
}

}  // extern "C"
