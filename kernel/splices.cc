// SPDX-License-Identifier: MIT
// Splices need nothing of the C++ runtime, like the rest of the kernel
// (kernel/lock.h): a failure is a result with errno, never an exception.
//
// A splice shows its source with the bytes [offset, offset + replacedCount)
// taken out and the splice's count bytes put in their place. Positions on
// the handle are positions in that view; the source handle is moved only
// when a read or write needs a byte of it other than the next one.
#include "kernel/splices.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgfilter/reference_kernel.h"
#include "kernel/lock.h"
#include "kernel/system_files.h"
#include "support/splice_piece.h"

namespace imgkernel::splices {
namespace {

// More than any header that a host puts in front of a file.
constexpr int32_t kMaxSplicedBytes = 64 * 1024;

// A registration: the splice's bytes, then its name and its source's name,
// all in one block.
struct Splice {
  int64_t offset;
  int64_t replacedCount;
  int32_t count;
  const char *name;
  const char *sourceName;
  Splice *next;  // under registryLock
  uint8_t bytes[];
};

// An open handle: its own number (a duplicate of the source's, so that no
// file opened meanwhile can have it), the source's handle, and a copy of the
// splice, which may be unregistered while the handle is open. Freed with its
// last reference: its being open and one for each call on it under way.
struct Handle {
  Lock lock;  // over the positions, and the calls on source
  int number;
  int32_t source;
  int64_t position;        // in the spliced view
  int64_t sourcePosition;  // where the source handle stands; -1 when not known
  int64_t offset;
  int64_t replacedCount;
  int32_t count;
  int references;  // under registryLock, as is next
  Handle *next;
  uint8_t bytes[];
};

Lock registryLock;  // over the two lists and the references
Splice *registered = nullptr;
Handle *openList = nullptr;
// So that a kernel with no splice open looks nothing up.
std::atomic<int> openHandles{0};

Splice **findSplice(const char *fileName) {
  Splice **link = &registered;
  while (*link != nullptr && std::strcmp((*link)->name, fileName) != 0) link = &(*link)->next;
  return link;
}

Handle **findHandle(int handle) {
  Handle **link = &openList;
  while (*link != nullptr && (*link)->number != handle) link = &(*link)->next;
  return link;
}

// Closes the source and frees the handle; outside registryLock, since the
// source may be a stream or a splice of the kernel's own.
void release(Handle *handle) {
  krnClose(handle->source);
  handle->lock.destroy();
  std::free(handle);
}

// The open handle numbered handle, held for one call; null for a handle
// that is not on a splice.
class HeldHandle {
 public:
  explicit HeldHandle(int handle) {
    if (openHandles.load(std::memory_order_acquire) == 0) return;
    const Locked registry(registryLock);
    handle_ = *findHandle(handle);
    if (handle_ != nullptr) ++handle_->references;
  }
  ~HeldHandle() {
    if (handle_ == nullptr) return;
    bool last = false;
    {
      const Locked registry(registryLock);
      last = --handle_->references == 0;
    }
    if (last) release(handle_);
  }
  HeldHandle(const HeldHandle &) = delete;
  HeldHandle &operator=(const HeldHandle &) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  Handle *operator->() const { return handle_; }
  Handle &operator*() const { return *handle_; }

 private:
  Handle *handle_ = nullptr;
};

// Under the handle's lock: moves the source to position unless it is there.
// A stream seeks only within the bytes it has read, so it goes forward by
// reading.
bool placeSource(Handle &on, int64_t position) {
  if (on.sourcePosition == position) return true;
  if (position > INT32_MAX) {
    errno = EOVERFLOW;
    return false;
  }
  const int64_t from = on.sourcePosition;
  on.sourcePosition = -1;
  if (krnSeek(on.source, static_cast<int32_t>(position), KRN_SEEK_SET) == position) {
    on.sourcePosition = position;
    return true;
  }
  if (from < 0 || from > position || errno != ESPIPE) return false;
  if (krnSeek(on.source, static_cast<int32_t>(from), KRN_SEEK_SET) != from) return false;
  uint8_t skipped[512];
  for (int64_t left = position - from; left > 0;) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(left, sizeof skipped));
    const int32_t got = krnRead(on.source, skipped, count);
    if (got < 0) return false;
    // The source ends before position: reads there find its end.
    if (got == 0) return true;
    left -= got;
  }
  on.sourcePosition = position;
  return true;
}

// The splice's shape, for splicePieceAt and splicedSize.
SpliceShape shapeOf(const Handle &on) {
  return {static_cast<uint64_t>(on.offset), static_cast<uint64_t>(on.replacedCount), static_cast<uint64_t>(on.count)};
}

}  // namespace

int open(const char *fileName, int32_t flags, int32_t permission) {
  Block<Handle> on;
  Block<char> sourceName;
  {
    const Locked registry(registryLock);
    const Splice *splice = *findSplice(fileName);
    if (splice == nullptr) return -2;
    // A write there would have to put a number of bytes in place of another
    // (0x0001 is the write-only flag that the system files also take).
    const bool writes = (flags & (KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE | KRN_OPEN_TRUNCATE | 0x0001)) != 0;
    if (writes && splice->count != splice->replacedCount) {
      errno = EINVAL;
      return -1;
    }
    on = allocate<Handle>(static_cast<size_t>(splice->count));
    sourceName.reset(static_cast<char *>(std::malloc(std::strlen(splice->sourceName) + 1)));
    if (on == nullptr || sourceName == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    std::strcpy(sourceName.get(), splice->sourceName);
    on->offset = splice->offset;
    on->replacedCount = splice->replacedCount;
    on->count = splice->count;
    if (splice->count > 0) std::memcpy(on->bytes, splice->bytes, static_cast<size_t>(splice->count));
  }
  if (const int failed = on->lock.init(); failed != 0) {
    errno = failed;
    return -1;
  }
  on->source = krnOpen(sourceName.get(), flags, permission);
  if (on->source < 0) {
    on->lock.destroy();
    return -1;
  }
  on->number = system::duplicateFile(on->source);
  if (on->number < 0) {
    const int error = errno;
    release(on.release());
    errno = error;
    return -1;
  }
  on->sourcePosition = 0;
  on->references = 1;
  const Locked registry(registryLock);
  on->next = openList;
  openList = on.release();
  openHandles.fetch_add(1, std::memory_order_release);
  return openList->number;
}

bool read(int handle, uint8_t *buffer, int32_t count, int32_t &result) {
  const HeldHandle on(handle);
  if (!on) return false;
  const Locked guard(on->lock);
  int32_t done = 0;
  while (done < count) {
    const SplicePiece piece =
        splicePieceAt(shapeOf(*on), static_cast<uint64_t>(on->position), static_cast<uint64_t>(count - done));
    const auto length = static_cast<int32_t>(piece.length);
    if (piece.spliced != 0) {
      std::memcpy(buffer + done, on->bytes + (on->position - on->offset), piece.length);
      on->position += length;
      done += length;
      continue;
    }
    if (!placeSource(*on, static_cast<int64_t>(piece.sourcePosition))) {
      result = -1;
      return true;
    }
    const int32_t got = krnRead(on->source, buffer + done, length);
    if (got < 0) {
      on->sourcePosition = -1;
      result = -1;
      return true;
    }
    on->sourcePosition += got;
    on->position += got;
    done += got;
    // The source has ended.
    if (got < length) break;
  }
  result = done;
  return true;
}

bool write(int handle, const uint8_t *buffer, int32_t count, int32_t &result) {
  const HeldHandle on(handle);
  if (!on) return false;
  const Locked guard(on->lock);
  int32_t done = 0;
  while (done < count) {
    const SplicePiece piece =
        splicePieceAt(shapeOf(*on), static_cast<uint64_t>(on->position), static_cast<uint64_t>(count - done));
    const auto length = static_cast<int32_t>(piece.length);
    // Only handles whose splice keeps every position can write, so a
    // position in the view is the same in the source.
    const uint8_t *bytes = piece.spliced != 0 ? on->bytes + (on->position - on->offset) : buffer + done;
    if (!placeSource(*on, on->position)) {
      result = done > 0 ? done : -1;
      return true;
    }
    const int32_t put = krnWrite(on->source, bytes, length);
    if (put < 0) {
      on->sourcePosition = -1;
      result = done > 0 ? done : -1;
      return true;
    }
    on->sourcePosition += put;
    on->position += put;
    done += put;
    if (put < length) break;
  }
  result = done;
  return true;
}

bool seek(int handle, int64_t offset, int origin, int64_t &result) {
  const HeldHandle on(handle);
  if (!on) return false;
  const Locked guard(on->lock);
  int64_t base = 0;
  switch (origin) {
    case SEEK_SET: break;
    case SEEK_CUR: base = on->position; break;
    default: {
      const int32_t end = krnSeek(on->source, 0, KRN_SEEK_END);
      on->sourcePosition = end;
      if (end < 0) {
        result = -1;
        return true;
      }
      base = static_cast<int64_t>(splicedSize(shapeOf(*on), static_cast<uint64_t>(end)));
      break;
    }
  }
  if (base + offset < 0) {
    errno = EINVAL;
    result = -1;
    return true;
  }
  on->position = base + offset;
  result = on->position;
  return true;
}

bool close(int handle, int32_t &result) {
  if (openHandles.load(std::memory_order_acquire) == 0) return false;
  Handle *last = nullptr;
  {
    const Locked registry(registryLock);
    Handle **link = findHandle(handle);
    Handle *on = *link;
    if (on == nullptr) return false;
    *link = on->next;
    openHandles.fetch_sub(1, std::memory_order_release);
    // Closed under the registry's lock, so that no file opened meanwhile
    // takes its number before it has left the list.
    result = system::closeFile(handle) == 0 || errno == EINTR ? 0 : -1;
    if (--on->references == 0) last = on;
  }
  if (last != nullptr) release(last);
  return true;
}

int32_t registerSplice(const char *fileName, const char *sourceName, int32_t offset, int32_t replacedCount,
                       const uint8_t *bytes, int32_t count) {
  if (fileName == nullptr || sourceName == nullptr || std::strcmp(fileName, sourceName) == 0 || offset < 0 ||
      replacedCount < 0 || count < 0 || count > kMaxSplicedBytes || (bytes == nullptr && count > 0)) {
    errno = EINVAL;
    return -1;
  }
  const size_t nameBytes = std::strlen(fileName) + 1;
  const size_t sourceBytes = std::strlen(sourceName) + 1;
  const Locked registry(registryLock);
  if (*findSplice(fileName) != nullptr) {
    errno = EEXIST;
    return -1;
  }
  Block<Splice> splice = allocate<Splice>(static_cast<size_t>(count) + nameBytes + sourceBytes);
  if (splice == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  if (count > 0) std::memcpy(splice->bytes, bytes, static_cast<size_t>(count));
  char *names = reinterpret_cast<char *>(splice->bytes + count);
  std::memcpy(names, fileName, nameBytes);
  std::memcpy(names + nameBytes, sourceName, sourceBytes);
  splice->name = names;
  splice->sourceName = names + nameBytes;
  splice->offset = offset;
  splice->replacedCount = replacedCount;
  splice->count = count;
  splice->next = registered;
  registered = splice.release();
  return 0;
}

int32_t unregisterSplice(const char *fileName) {
  const Locked registry(registryLock);
  Splice **link = fileName == nullptr ? nullptr : findSplice(fileName);
  if (link == nullptr || *link == nullptr) {
    errno = ENOENT;
    return -1;
  }
  Splice *splice = *link;
  *link = splice->next;
  std::free(splice);
  return 0;
}

}  // namespace imgkernel::splices
