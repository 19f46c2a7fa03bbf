// SPDX-License-Identifier: MIT
#include "bench/memory_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace memkernel {
namespace {

struct OpenFile {
  std::vector<uint8_t> *bytes = nullptr;
  size_t position = 0;
};

struct State {
  // std::map keeps the vectors in place while handles point at them.
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<OpenFile> handles;
  int64_t live = 0;
  int64_t peak = 0;
};

State &state() {
  static State instance;
  return instance;
}

OpenFile *openFile(int32_t handle) {
  State &s = state();
  if (handle < 0 || static_cast<size_t>(handle) >= s.handles.size()) return nullptr;
  OpenFile &file = s.handles[static_cast<size_t>(handle)];
  return file.bytes == nullptr ? nullptr : &file;
}

// Every block carries its size in front, so that krnFree can count it.
constexpr size_t kBlockHeader = 16;

}  // namespace

void putFile(const std::string &name, std::vector<uint8_t> bytes) { state().files[name] = std::move(bytes); }

const std::vector<uint8_t> &fileBytes(const std::string &name) {
  static const std::vector<uint8_t> none;
  const auto found = state().files.find(name);
  return found == state().files.end() ? none : found->second;
}

int64_t liveBytes() { return state().live; }
int64_t peakBytes() { return state().peak; }
void resetPeak() { state().peak = state().live; }

}  // namespace memkernel

using memkernel::OpenFile;
using memkernel::openFile;
using memkernel::state;

extern "C" {

int32_t krnOpen(const char *fileName, int32_t flags, int32_t /*permission*/) {
  auto &s = state();
  std::vector<uint8_t> *bytes = nullptr;
  if ((flags & KRN_OPEN_CREATE) != 0) {
    bytes = &s.files[fileName];
    // clear() keeps the capacity: a save repeated over the same name does not
    // allocate inside the timed loop.
    if ((flags & KRN_OPEN_TRUNCATE) != 0) bytes->clear();
  } else {
    const auto found = s.files.find(fileName);
    if (found == s.files.end()) return -1;
    bytes = &found->second;
  }
  size_t slot = 0;
  while (slot < s.handles.size() && s.handles[slot].bytes != nullptr) ++slot;
  if (slot == s.handles.size()) s.handles.emplace_back();
  s.handles[slot] = OpenFile{bytes, 0};
  return static_cast<int32_t>(slot);
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  OpenFile *file = openFile(handle);
  if (file == nullptr) return -1;
  int64_t base = 0;
  if (origin == KRN_SEEK_CURRENT) base = static_cast<int64_t>(file->position);
  if (origin == KRN_SEEK_END) base = static_cast<int64_t>(file->bytes->size());
  const int64_t target = base + offset;
  if (target < 0) return -1;
  file->position = static_cast<size_t>(target);
  return static_cast<int32_t>(target);
}

int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  OpenFile *file = openFile(handle);
  if (file == nullptr || count < 0) return -1;
  const size_t size = file->bytes->size();
  const size_t available = file->position < size ? size - file->position : 0;
  const size_t moved = std::min(available, static_cast<size_t>(count));
  if (moved > 0) std::memcpy(buffer, file->bytes->data() + file->position, moved);
  file->position += moved;
  return static_cast<int32_t>(moved);
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  OpenFile *file = openFile(handle);
  if (file == nullptr || count < 0) return -1;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  std::vector<uint8_t> &target = *file->bytes;
  const size_t end = file->position + static_cast<size_t>(count);
  if (file->position == target.size()) {
    // Appending, as every save does: no zero fill before the copy.
    target.insert(target.end(), bytes, bytes + count);
  } else {
    if (target.size() < end) target.resize(end);
    if (count > 0) std::memcpy(target.data() + file->position, bytes, static_cast<size_t>(count));
  }
  file->position = end;
  return count;
}

int32_t krnClose(int32_t handle) {
  OpenFile *file = openFile(handle);
  if (file == nullptr) return -1;
  *file = OpenFile{};
  return 0;
}

void *krnAlloc(int32_t size) {
  if (size <= 0) return nullptr;
  auto *block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size) + memkernel::kBlockHeader));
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
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  return 1;
}

PaletteHandle krnCreatePalette(const uint8_t * /*entries*/, int32_t /*count*/) {
  // The benchmarks never look at the palette; a fixed handle keeps palettes
  // out of the timed loop.
  static uint8_t palette[4];
  return palette;
}

}  // extern "C"
