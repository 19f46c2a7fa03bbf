#include "kernel/streams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/system_files.h"

namespace imgkernel::streams {
namespace {

// What a stream keeps: the bytes from the last refill, and, until a reader
// goes past them, the stream's first bytes. A probe reads the header and a
// load then starts again at byte 0 well within them; memory stays this
// size whatever the stream's length.
constexpr size_t kWindowBytes = size_t{64} * 1024;

// A registered descriptor (the caller's; never closed here) and the bytes
// [start, start + window.size()) of what was read from it.
struct Stream {
  int descriptor;
  std::mutex lock;  // over the fields below, and the reads of the descriptor
  std::vector<uint8_t> window;
  uint64_t start = 0;
  bool ended = false;
};

struct Handle {
  std::shared_ptr<Stream> stream;
  uint64_t position = 0;  // under stream->lock
};

std::mutex registryLock;  // over the two maps
std::map<std::string, std::shared_ptr<Stream>, std::less<>> byName;
std::map<int, std::shared_ptr<Handle>> byHandle;
// So that a kernel with no stream open looks nothing up.
std::atomic<int> openHandles{0};

std::shared_ptr<Handle> find(int handle) {
  if (openHandles.load(std::memory_order_acquire) == 0) return nullptr;
  const std::lock_guard<std::mutex> guard(registryLock);
  const auto found = byHandle.find(handle);
  return found == byHandle.end() ? nullptr : found->second;
}

// Reads more of the stream after the window, dropping the window first when
// it is full. Returns false with errno on a failed read.
bool refill(Stream &stream) {
  if (stream.window.size() == kWindowBytes) {
    stream.start += stream.window.size();
    stream.window.clear();
  }
  const size_t kept = stream.window.size();
  stream.window.resize(kWindowBytes);
  int64_t got;
  do {
    got = system::readFile(stream.descriptor, stream.window.data() + kept,
                           static_cast<int32_t>(kWindowBytes - kept));
  } while (got < 0 && errno == EINTR);
  stream.window.resize(kept + static_cast<size_t>(std::max<int64_t>(got, 0)));
  if (got == 0) stream.ended = true;
  return got >= 0;
}

}  // namespace

int open(const char *fileName) {
  const std::lock_guard<std::mutex> guard(registryLock);
  const auto found = byName.find(std::string_view(fileName));
  if (found == byName.end()) return -2;
  // A descriptor of its own gives the handle a number that no file opened
  // meanwhile can have.
  const int handle = system::duplicateFile(found->second->descriptor);
  if (handle < 0) return -1;
  try {
    byHandle[handle] = std::make_shared<Handle>(Handle{found->second, 0});
  } catch (const std::bad_alloc &) {
    system::closeFile(handle);
    errno = ENOMEM;
    return -1;
  }
  openHandles.fetch_add(1, std::memory_order_release);
  return handle;
}

bool read(int handle, uint8_t *buffer, int32_t count, int32_t &result) {
  const std::shared_ptr<Handle> on = find(handle);
  if (on == nullptr) return false;
  Stream &stream = *on->stream;
  const std::lock_guard<std::mutex> guard(stream.lock);
  int32_t done = 0;
  while (done < count) {
    const uint64_t end = stream.start + stream.window.size();
    if (on->position < stream.start) {
      // Another handle has read the stream on past what is kept.
      errno = ESPIPE;
      result = -1;
      return true;
    }
    if (on->position < end) {
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(static_cast<uint64_t>(count - done), end - on->position));
      std::memcpy(buffer + done, stream.window.data() + (on->position - stream.start), n);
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
  const std::shared_ptr<Handle> on = find(handle);
  if (on == nullptr) return false;
  Stream &stream = *on->stream;
  const std::lock_guard<std::mutex> guard(stream.lock);
  const int64_t target = origin == SEEK_SET   ? offset
                         : origin == SEEK_CUR ? static_cast<int64_t>(on->position) + offset
                                              : -1;
  // Only to a byte that is kept, or to the end of what was read.
  if (target < static_cast<int64_t>(stream.start) ||
      target > static_cast<int64_t>(stream.start + stream.window.size())) {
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
  const std::lock_guard<std::mutex> guard(registryLock);
  if (byHandle.erase(handle) == 0) return false;
  openHandles.fetch_sub(1, std::memory_order_release);
  // Closed while still registered, so that no file opened meanwhile takes
  // its number before it has left the map.
  result = system::closeFile(handle) == 0 || errno == EINTR ? 0 : -1;
  return true;
}

int32_t registerStream(const char *fileName, int descriptor) {
  if (fileName == nullptr || descriptor < 0) {
    errno = EINVAL;
    return -1;
  }
  const std::lock_guard<std::mutex> guard(registryLock);
  try {
    auto stream = std::make_shared<Stream>();
    stream->descriptor = descriptor;
    if (!byName.emplace(fileName, std::move(stream)).second) {
      errno = EEXIST;
      return -1;
    }
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
  return 0;
}

int32_t unregisterStream(const char *fileName) {
  const std::lock_guard<std::mutex> guard(registryLock);
  const auto found = fileName == nullptr ? byName.end() : byName.find(std::string_view(fileName));
  if (found == byName.end()) {
    errno = ENOENT;
    return -1;
  }
  byName.erase(found);
  return 0;
}

}  // namespace imgkernel::streams
