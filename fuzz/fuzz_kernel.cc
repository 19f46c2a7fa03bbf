// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define FUZZ_HAVE_MEMCHECK 1
#endif

namespace fuzzkernel {
namespace {

struct OpenFile {
  std::string name;
  size_t position = 0;
};

struct State {
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<int32_t, OpenFile> handles;
  int32_t nextHandle = 3;
  std::set<void *> buffers;
  std::vector<std::vector<uint8_t>> palettes;
  std::deque<int> paletteHandles;
  int32_t readChunk = 0;
  int failAlloc = 0;
  int failOpen = 0;
  int failWrite = 0;
  int32_t failWriteResult = 0;
  int writes = 0;
  int allocs = 0;
  int opens = 0;
  int suspended = 0;
};

State &state() {
  static State instance;
  return instance;
}

}  // namespace

void fail(const char *what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void reset() {
  State &s = state();
  s.files.clear();
  s.handles.clear();
  s.nextHandle = 3;
  s.buffers.clear();
  s.palettes.clear();
  s.paletteHandles.clear();
  s.readChunk = 0;
  s.failAlloc = 0;
  s.failOpen = 0;
  s.failWrite = 0;
  s.failWriteResult = 0;
  s.writes = 0;
  s.allocs = 0;
  s.opens = 0;
  s.suspended = 0;
}

void putFile(const std::string &name, const uint8_t *bytes, size_t size) {
  state().files[name].assign(bytes, bytes + size);
}

const std::vector<uint8_t> *file(const std::string &name) {
  auto found = state().files.find(name);
  return found == state().files.end() ? nullptr : &found->second;
}

void setReadChunk(int32_t bytes) { state().readChunk = bytes; }
void failAllocAt(int nth) { state().failAlloc = nth; }
void failOpenAt(int nth) { state().failOpen = nth; }
void failWriteAt(int nth, int32_t result) {
  state().failWrite = nth;
  state().failWriteResult = result;
}

FaultsSuspended::FaultsSuspended() { ++state().suspended; }
FaultsSuspended::~FaultsSuspended() { --state().suspended; }

int liveBuffers() { return static_cast<int>(state().buffers.size()); }
int openHandles() { return static_cast<int>(state().handles.size()); }
int allocCount() { return state().allocs; }
int openCount() { return state().opens; }
int writeCount() { return state().writes; }
const std::vector<std::vector<uint8_t>> &palettes() { return state().palettes; }

// Where touch() leaves its count, so that the loop cannot be optimised away.
volatile size_t touchedOnes = 0;

void touch(const uint8_t *bytes, size_t size) {
#if defined(FUZZ_HAVE_MEMCHECK)
  // Under memcheck: an error naming the first byte that nothing wrote.
  // Outside valgrind this costs nothing.
  (void)VALGRIND_CHECK_MEM_IS_DEFINED(bytes, size);
#endif
  // A value-dependent branch per byte, for tools without the client request.
  size_t count = 0;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] & 1) touchedOnes = ++count;
  }
}

}  // namespace fuzzkernel

using fuzzkernel::check;
using fuzzkernel::state;

extern "C" {

int32_t krnOpen(const char *fileName, int32_t flags, int32_t /*permission*/) {
  auto &s = state();
  check(fileName != nullptr, "krnOpen without a file name");
  if (s.suspended == 0 && ++s.opens == s.failOpen) return -2;
  const std::string name(fileName);
  const bool create = (flags & KRN_OPEN_CREATE) != 0;
  if (!create && s.files.count(name) == 0) return -2;
  if (create && ((flags & KRN_OPEN_TRUNCATE) != 0 || s.files.count(name) == 0)) s.files[name].clear();
  const int32_t handle = s.nextHandle++;
  s.handles[handle] = fuzzkernel::OpenFile{name, 0};
  return handle;
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  auto &s = state();
  auto open = s.handles.find(handle);
  check(open != s.handles.end(), "krnSeek on a handle that is not open");
  if (origin != KRN_SEEK_SET || offset < 0) return -1;
  open->second.position = static_cast<size_t>(offset);
  return offset;
}

int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  auto &s = state();
  auto open = s.handles.find(handle);
  check(open != s.handles.end(), "krnRead on a handle that is not open");
  check(count >= 0, "krnRead with a negative count");
  check(buffer != nullptr || count == 0, "krnRead into null");
  const std::vector<uint8_t> &bytes = s.files[open->second.name];
  const size_t position = std::min(open->second.position, bytes.size());
  size_t deliver = std::min(static_cast<size_t>(count), bytes.size() - position);
  if (s.readChunk > 0) deliver = std::min(deliver, static_cast<size_t>(s.readChunk));
  if (deliver > 0) std::memcpy(buffer, bytes.data() + position, deliver);
  open->second.position = position + deliver;
  return static_cast<int32_t>(deliver);
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  auto &s = state();
  auto open = s.handles.find(handle);
  check(open != s.handles.end(), "krnWrite on a handle that is not open");
  check(count >= 0, "krnWrite with a negative count");
  check(buffer != nullptr || count == 0, "krnWrite from null");
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // A written byte that nothing wrote into the block is a fault too.
  fuzzkernel::touch(bytes, static_cast<size_t>(count));
  int32_t reported = count;
  int32_t moved = count;
  if (s.suspended == 0 && ++s.writes == s.failWrite) {
    reported = s.failWriteResult;
    moved = reported < 0 ? 0 : std::min(reported, count);
  }
  std::vector<uint8_t> &file = s.files[open->second.name];
  const size_t position = open->second.position;
  const size_t end = position + static_cast<size_t>(moved);
  if (file.size() < end) file.resize(end);
  if (moved > 0) std::memcpy(file.data() + position, bytes, static_cast<size_t>(moved));
  open->second.position = end;
  return reported;
}

int32_t krnClose(int32_t handle) {
  check(state().handles.erase(handle) == 1, "krnClose of a handle that is not open");
  return 0;
}

void *krnAlloc(int32_t size) {
  auto &s = state();
  if (s.suspended == 0 && ++s.allocs == s.failAlloc) return nullptr;
  if (size < 0 || size > fuzzkernel::kAllocLimit) return nullptr;
  void *block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (block != nullptr) s.buffers.insert(block);
  return block;
}

void krnFree(void *block) {
  if (block == nullptr) return;
  auto &s = state();
  check(s.buffers.erase(block) == 1, "krnFree of a block that the kernel did not give out");
  std::free(block);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  check(bitmap != nullptr, "krnInitBitmap without a bitmap");
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->flags |= BITMAP_FLAG_SET_UP;
  return 1;
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  auto &s = state();
  check(count > 0 && count <= 256, "krnCreatePalette with an entry count outside 1..256");
  check(entries != nullptr, "krnCreatePalette without entries");
  fuzzkernel::touch(entries, 4 * static_cast<size_t>(count));
  s.palettes.emplace_back(entries, entries + 4 * static_cast<size_t>(count));
  s.paletteHandles.push_back(static_cast<int>(s.palettes.size()));
  return &s.paletteHandles.back();
}

}  // extern "C"
