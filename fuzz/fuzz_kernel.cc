// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_kernel.h"

#include "kernel/memory_files.h"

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

// An in-memory kernel for fuzzing: the krn functions below serve files, blocks and palettes out of
// this one State and abort the process when a caller breaks their contract. A harness calls
// reset(), puts its files in, arms faults, runs the code under test and then reads the counters
// and whatever is left open or allocated. Nothing locks the State, so only one thread at a time
// may use it.
struct State {
  memoryfiles::FileTable files;
  std::set<void *> buffers;
  std::vector<std::vector<uint8_t>> palettes;
  // A deque, because push_back leaves the addresses of its elements valid, and those addresses are
  // the palette handles given out.
  std::deque<int> paletteHandles;
  int32_t readChunk = 0;
  // The fail numbers count calls from 1 since reset(); 0 never matches, because each counter is
  // incremented before it is compared.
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

// Outstanding blocks are forgotten, not freed, so read liveBuffers() before this. No
// FaultsSuspended may live across the call: its destructor would take the count to -1, and faults
// fire only at exactly 0.
void reset() {
  State &s = state();
  s.files.clear();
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
  state().files.file(name).assign(bytes, bytes + size);
}

const std::vector<uint8_t> *file(const std::string &name) { return state().files.find(name); }

void setReadChunk(int32_t bytes) { state().readChunk = bytes; }
void failAllocAt(int nth) { state().failAlloc = nth; }
void failOpenAt(int nth) { state().failOpen = nth; }
void failWriteAt(int nth, int32_t result) {
  state().failWrite = nth;
  state().failWriteResult = result;
}

// A count rather than a flag, so that these objects can nest. While one lives, opens, allocations
// and writes are not counted either, so the planned call numbers do not shift.
FaultsSuspended::FaultsSuspended() { ++state().suspended; }
FaultsSuspended::~FaultsSuspended() { --state().suspended; }

int liveBuffers() { return static_cast<int>(state().buffers.size()); }
int openHandles() { return static_cast<int>(state().files.openHandles()); }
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
    // An undefined byte makes this condition undefined, which is what such tools report.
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
  const int32_t handle = s.files.open(fileName, flags);
  return handle < 0 ? -2 : handle;
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  auto &s = state();
  check(s.files.openFile(handle) != nullptr, "krnSeek on a handle that is not open");
  return s.files.seek(handle, offset, origin);
}

int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  auto &s = state();
  check(s.files.openFile(handle) != nullptr, "krnRead on a handle that is not open");
  check(count >= 0, "krnRead with a negative count");
  check(buffer != nullptr || count == 0, "krnRead into null");
  // With readChunk 5, a read of 100 bytes is passed on with a limit of 5, which exercises the
  // caller's handling of short reads; 0 sets no limit.
  const size_t limit = s.readChunk > 0 ? static_cast<size_t>(s.readChunk) : SIZE_MAX;
  return s.files.read(handle, buffer, count, limit);
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  auto &s = state();
  check(s.files.openFile(handle) != nullptr, "krnWrite on a handle that is not open");
  check(count >= 0, "krnWrite with a negative count");
  check(buffer != nullptr || count == 0, "krnWrite from null");
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // A written byte that nothing wrote into the block is a fault too.
  fuzzkernel::touch(bytes, static_cast<size_t>(count));
  int32_t reported = count;
  int32_t moved = count;
  if (s.suspended == 0 && ++s.writes == s.failWrite) {
    reported = s.failWriteResult;
    // The file receives what the result claims, within the block: for a count of 100, a result of
    // 40 stores 40 bytes, -1 stores none, and 150 stores 100 while still reporting 150.
    moved = reported < 0 ? 0 : std::min(reported, count);
  }
  s.files.write(handle, bytes, moved);
  return reported;
}

int32_t krnClose(int32_t handle) {
  // The close happens inside the checked expression, so a second close of the same handle aborts.
  check(state().files.close(handle) == 0, "krnClose of a handle that is not open");
  return 0;
}

void *krnAlloc(int32_t size) {
  auto &s = state();
  if (s.suspended == 0 && ++s.allocs == s.failAlloc) return nullptr;
  const int64_t bytes = memoryfiles::blockBytes(size);
  if (bytes < 0 || size > fuzzkernel::kAllocLimit) return nullptr;
  // malloc leaves the block undefined, which lets touch() expose bytes that the caller never
  // wrote; zeroed memory would hide them.
  void *block = std::malloc(static_cast<size_t>(bytes));
  if (block != nullptr) s.buffers.insert(block);
  return block;
}

void krnFree(void *block) {
  if (block == nullptr) return;
  auto &s = state();
  // Erasing before the free keeps the set to live blocks, so freeing a block twice is caught here
  // instead of corrupting the heap.
  check(s.buffers.erase(block) == 1, "krnFree of a block that the kernel did not give out");
  std::free(block);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  check(bitmap != nullptr, "krnInitBitmap without a bitmap");
  return memoryfiles::initBitmap(bitmap, width, height, bitsPerPixel);
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  auto &s = state();
  check(count > 0 && count <= 256, "krnCreatePalette with an entry count outside 1..256");
  check(entries != nullptr, "krnCreatePalette without entries");
  fuzzkernel::touch(entries, 4 * static_cast<size_t>(count));
  s.palettes.emplace_back(entries, entries + 4 * static_cast<size_t>(count));
  // The stored number is the palette's position counted from 1, taken after the copy was appended:
  // the first palette gets 1.
  s.paletteHandles.push_back(static_cast<int>(s.palettes.size()));
  return &s.paletteHandles.back();
}

}  // extern "C"
