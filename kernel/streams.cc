// SPDX-License-Identifier: MIT
// Streams need nothing of the C++ runtime, like the rest of the kernel
// (kernel/lock.h): a failure is a result with errno, never an exception.
#include "kernel/streams.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/lock.h"
#include "kernel/system_files.h"

namespace imgkernel::streams {
namespace {

// What a stream keeps: the bytes from the last refill, and, until a reader
// goes past them, the stream's first bytes. A probe reads the header and a
// load then starts again at byte 0 well within them; memory stays this
// size whatever the stream's length.
constexpr size_t kWindowBytes = size_t{64} * 1024;

// A registered descriptor (the caller's; never closed here) and the bytes
// [start, start + windowSize) of what was read from it. Freed with its last
// reference: its registration's and one for each handle on it.
struct Stream {
  Lock lock;  // over the fields below up to references, and the reads of the descriptor
  int descriptor;
  uint8_t *window;  // kWindowBytes from the first read on, owned by the stream
  size_t windowSize;
  uint64_t start;
  bool ended;
  int references;  // under registryLock, as are the three below
  Stream *next;    // the next registered stream, while registered
  int closeError;  // of the first close of a handle that failed, or 0
  char name[];
};

// A handle's own descriptor on a stream. Freed with its last reference:
// its being open and one for each call on it under way, so that a close on
// another thread leaves a read that has found it a handle to finish with.
struct Handle {
  int number;
  Stream *stream;     // holds one of the stream's references
  uint64_t position;  // under stream->lock
  int references;     // under registryLock, as is next
  Handle *next;       // the next open handle, while open
};

Lock registryLock;  // over the two lists and the references
Stream *registered = nullptr;
Handle *openList = nullptr;
// So that a kernel with no stream open looks nothing up.
std::atomic<int> openHandles{0};

// Under registryLock: the last reference frees what it refers to.
void dropReference(Stream *stream) {
  if (--stream->references > 0) return;
  stream->lock.destroy();
  std::free(stream->window);
  std::free(stream);
}

void dropReference(Handle *handle) {
  if (--handle->references > 0) return;
  dropReference(handle->stream);
  std::free(handle);
}

// Under registryLock: where the stream named fileName, or the open handle
// numbered handle, is linked from; the link holds null when there is none.
Stream **findStream(const char *fileName) {
  Stream **link = &registered;
  while (*link != nullptr && std::strcmp((*link)->name, fileName) != 0) link = &(*link)->next;
  return link;
}

Handle **findHandle(int handle) {
  Handle **link = &openList;
  while (*link != nullptr && (*link)->number != handle) link = &(*link)->next;
  return link;
}

// The open handle numbered handle, held for one call; null for a handle
// that is not on a stream.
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
    const Locked registry(registryLock);
    dropReference(handle_);
  }
  HeldHandle(const HeldHandle &) = delete;
  HeldHandle &operator=(const HeldHandle &) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  Handle *operator->() const { return handle_; }

 private:
  Handle *handle_ = nullptr;
};

// Reads more of the stream after the window, dropping the window first when
// it is full. Returns false with errno on a failed read or when there is no
// memory for the window.
bool refill(Stream &stream) {
  if (stream.window == nullptr) {
    stream.window = static_cast<uint8_t *>(std::malloc(kWindowBytes));
    if (stream.window == nullptr) {
      errno = ENOMEM;
      return false;
    }
  }
  if (stream.windowSize == kWindowBytes) {
    stream.start += stream.windowSize;
    stream.windowSize = 0;
  }
  int64_t got;
  do {
    got = system::readFile(stream.descriptor, stream.window + stream.windowSize,
                           static_cast<int32_t>(kWindowBytes - stream.windowSize));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return false;
  if (got == 0) stream.ended = true;
  stream.windowSize += static_cast<size_t>(got);
  return true;
}

}  // namespace

int open(const char *fileName) {
  const Locked registry(registryLock);
  Stream *stream = *findStream(fileName);
  if (stream == nullptr) return -2;
  Block<Handle> on = allocate<Handle>();
  if (on == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  // A descriptor of its own gives the handle a number that no file opened
  // meanwhile can have.
  on->number = system::duplicateFile(stream->descriptor);
  if (on->number < 0) return -1;
  on->stream = stream;
  ++stream->references;
  on->references = 1;
  on->next = openList;
  openList = on.release();
  openHandles.fetch_add(1, std::memory_order_release);
  return openList->number;
}

bool read(int handle, uint8_t *buffer, int32_t count, int32_t &result) {
  const HeldHandle on(handle);
  if (!on) return false;
  Stream &stream = *on->stream;
  const Locked guard(stream.lock);
  int32_t done = 0;
  while (done < count) {
    const uint64_t end = stream.start + stream.windowSize;
    if (on->position < stream.start) {
      // Another handle has read the stream on past what is kept.
      errno = ESPIPE;
      result = -1;
      return true;
    }
    if (on->position < end) {
      const uint64_t wanted = static_cast<uint64_t>(count - done);
      const size_t n = static_cast<size_t>(wanted < end - on->position ? wanted : end - on->position);
      std::memcpy(buffer + done, stream.window + (on->position - stream.start), n);
      on->position += n;
      done += static_cast<int32_t>(n);
      continue;
    }
    if (stream.ended) break;
    if (!refill(stream)) {
      result = -1;
      return true;
    }
  }
  result = done;
  return true;
}

bool seek(int handle, int64_t offset, int origin, int64_t &result) {
  const HeldHandle on(handle);
  if (!on) return false;
  Stream &stream = *on->stream;
  const Locked guard(stream.lock);
  const int64_t target = origin == SEEK_SET   ? offset
                         : origin == SEEK_CUR ? static_cast<int64_t>(on->position) + offset
                                              : -1;
  // Only to a byte that is kept, or to the end of what was read.
  if (target < static_cast<int64_t>(stream.start) || target > static_cast<int64_t>(stream.start + stream.windowSize)) {
    errno = ESPIPE;
    result = -1;
    return true;
  }
  on->position = static_cast<uint64_t>(target);
  result = target;
  return true;
}

bool close(int handle, int32_t &result) {
  if (openHandles.load(std::memory_order_acquire) == 0) return false;
  const Locked registry(registryLock);
  Handle **link = findHandle(handle);
  Handle *on = *link;
  if (on == nullptr) return false;
  *link = on->next;
  // Closed under the registry's lock, so that no file opened meanwhile takes
  // its number before it has left the list. A file system may report a
  // failed write only here, so the stream keeps the error for its
  // registration's end.
  result = system::closeFile(handle) == 0 || errno == EINTR ? 0 : -1;
  if (result != 0 && on->stream->closeError == 0) on->stream->closeError = errno;
  const int error = errno;
  dropReference(on);
  openHandles.fetch_sub(1, std::memory_order_release);
  errno = error;
  return true;
}

int32_t registerStream(const char *fileName, int descriptor) {
  if (fileName == nullptr || descriptor < 0) {
    errno = EINVAL;
    return -1;
  }
  const size_t nameBytes = std::strlen(fileName) + 1;
  const Locked registry(registryLock);
  if (*findStream(fileName) != nullptr) {
    errno = EEXIST;
    return -1;
  }
  Block<Stream> stream = allocate<Stream>(nameBytes);
  if (stream == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  if (const int failed = stream->lock.init(); failed != 0) {
    errno = failed;
    return -1;
  }
  std::memcpy(stream->name, fileName, nameBytes);
  stream->descriptor = descriptor;
  stream->references = 1;
  stream->next = registered;
  registered = stream.release();
  return 0;
}

int32_t unregisterStream(const char *fileName) {
  const Locked registry(registryLock);
  Stream **link = fileName == nullptr ? nullptr : findStream(fileName);
  if (link == nullptr || *link == nullptr) {
    errno = ENOENT;
    return -1;
  }
  Stream *stream = *link;
  *link = stream->next;
  const int closeError = stream->closeError;
  dropReference(stream);
  if (closeError != 0) {
    errno = closeError;
    return -1;
  }
  return 0;
}

}  // namespace imgkernel::streams
