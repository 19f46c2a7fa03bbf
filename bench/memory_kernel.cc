// SPDX-License-Identifier: MIT
#include "bench/memory_kernel.h"

#include "kernel/memory_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace memkernel {
namespace {

struct State {
  memoryfiles::FileTable files;
  int64_t live = 0;
  int64_t peak = 0;
};

State &state() {
  static State instance;
  return instance;
}

// Every block carries its size in front, so that krnFree can count it.
constexpr size_t kBlockHeader = 16;

}  // namespace

void putFile(const std::string &name, std::vector<uint8_t> bytes) { state().files.file(name) = std::move(bytes); }

const std::vector<uint8_t> &fileBytes(const std::string &name) {
  static const std::vector<uint8_t> none;
  const std::vector<uint8_t> *found = state().files.find(name);
  return found == nullptr ? none : *found;
}

int64_t liveBytes() { return state().live; }
int64_t peakBytes() { return state().peak; }
void resetPeak() { state().peak = state().live; }

}  // namespace memkernel

using memkernel::state;

extern "C" {

// A save repeated over the same name truncates its file, which keeps its
// storage: it does not allocate inside the timed loop.
int32_t krnOpen(const char *fileName, int32_t flags, int32_t /*permission*/) {
  return state().files.open(fileName, flags);
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) { return state().files.seek(handle, offset, origin); }

int32_t krnRead(int32_t handle, void *buffer, int32_t count) { return state().files.read(handle, buffer, count); }

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  return state().files.write(handle, buffer, count);
}

int32_t krnClose(int32_t handle) { return state().files.close(handle); }

void *krnAlloc(int32_t size) {
  const int64_t bytes = memoryfiles::blockBytes(size);
  if (bytes < 0) return nullptr;
  auto *block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(bytes) + memkernel::kBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  auto &s = state();
  s.live += size;
  s.peak = std::max(s.peak, s.live);
  return block + memkernel::kBlockHeader;
}

void krnFree(void *block) {
  if (block == nullptr) return;
  auto *start = static_cast<uint8_t *>(block) - memkernel::kBlockHeader;
  int32_t size = 0;
  std::memcpy(&size, start, sizeof size);
  state().live -= size;
  std::free(start);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  return memoryfiles::initBitmap(bitmap, width, height, bitsPerPixel);
}

PaletteHandle krnCreatePalette(const uint8_t * /*entries*/, int32_t /*count*/) {
  // The benchmarks never look at the palette; a fixed handle keeps palettes
  // out of the timed loop.
  static uint8_t palette[4];
  return palette;
}

}  // extern "C"
