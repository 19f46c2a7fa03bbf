// SPDX-License-Identifier: MIT
#include "web/memory_kernel.h"

#include <malloc.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace web {
namespace {

struct OpenFile {
  std::string name;
  int64_t position = 0;
  bool writable = false;
};

// The page runs the module on one thread (its worker), so the kernel's
// state needs no lock.
std::map<std::string, std::vector<uint8_t>> &files() {
  static std::map<std::string, std::vector<uint8_t>> table;
  return table;
}
std::map<int32_t, OpenFile> &handles() {
  static std::map<int32_t, OpenFile> table;
  return table;
}
int32_t nextHandle = 3;
int32_t blocks = 0;

// A file's bytes are the user's: memory that held them is cleared before
// it goes back to the allocator, so that a file removed (a failed save,
// above all) leaves nothing of itself behind in the module's memory.
void clearBytes(std::vector<uint8_t> &bytes) { std::fill(bytes.begin(), bytes.end(), uint8_t{0}); }

// Grows bytes to size; the old storage, when it moves, is cleared first.
void growTo(std::vector<uint8_t> &bytes, size_t size) {
  if (size > bytes.capacity()) {
    std::vector<uint8_t> larger;
    larger.reserve(std::max(size, 2 * bytes.capacity()));
    larger.assign(bytes.begin(), bytes.end());
    clearBytes(bytes);
    bytes.swap(larger);
  }
  bytes.resize(size);
}

OpenFile *openFile(int32_t handle) {
  const auto found = handles().find(handle);
  return found == handles().end() ? nullptr : &found->second;
}

}  // namespace

uint8_t *makeFile(const std::string &name, size_t size) {
  std::vector<uint8_t> &bytes = files()[name];
  clearBytes(bytes);
  bytes.assign(size, 0);
  return bytes.data();
}

const std::vector<uint8_t> *fileBytes(const std::string &name) {
  const auto found = files().find(name);
  return found == files().end() ? nullptr : &found->second;
}

void removeFile(const std::string &name) {
  const auto found = files().find(name);
  if (found == files().end()) return;
  clearBytes(found->second);
  files().erase(found);
}

void releasePalette(PaletteHandle palette) { delete static_cast<Palette *>(palette); }

int32_t liveBlocks() { return blocks; }
int32_t openHandles() { return static_cast<int32_t>(handles().size()); }

}  // namespace web

using web::files;
using web::handles;

extern "C" {

int32_t krnOpen(const char *fileName, int32_t flags, int32_t /*permission*/) {
  if (fileName == nullptr) return -1;
  const std::string name(fileName);
  const bool create = (flags & KRN_OPEN_CREATE) != 0;
  auto found = files().find(name);
  if (found == files().end()) {
    if (!create) return -1;
    found = files().emplace(name, std::vector<uint8_t>{}).first;
  }
  if ((flags & KRN_OPEN_TRUNCATE) != 0) {
    web::clearBytes(found->second);
    found->second.clear();
  }
  const int32_t handle = web::nextHandle++;
  handles()[handle] = web::OpenFile{name, 0, (flags & KRN_OPEN_READ_WRITE) != 0};
  return handle;
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  web::OpenFile *file = web::openFile(handle);
  if (file == nullptr) return -1;
  const int64_t size = static_cast<int64_t>(files()[file->name].size());
  const int64_t base = origin == KRN_SEEK_SET ? 0 : origin == KRN_SEEK_CURRENT ? file->position : size;
  const int64_t position = base + offset;
  if (position < 0 || position > INT32_MAX) return -1;
  file->position = position;
  return static_cast<int32_t>(position);
}

int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  web::OpenFile *file = web::openFile(handle);
  if (file == nullptr || count < 0) return -1;
  const std::vector<uint8_t> &bytes = files()[file->name];
  const int64_t left = static_cast<int64_t>(bytes.size()) - file->position;
  const int64_t taken = left <= 0 ? 0 : (left < count ? left : count);
  if (taken > 0) std::memcpy(buffer, bytes.data() + file->position, static_cast<size_t>(taken));
  file->position += taken;
  return static_cast<int32_t>(taken);
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  web::OpenFile *file = web::openFile(handle);
  if (file == nullptr || !file->writable || count < 0) return -1;
  std::vector<uint8_t> &bytes = files()[file->name];
  const size_t end = static_cast<size_t>(file->position) + static_cast<size_t>(count);
  if (bytes.size() < end) web::growTo(bytes, end);
  if (count > 0) std::memcpy(bytes.data() + file->position, buffer, static_cast<size_t>(count));
  file->position = static_cast<int64_t>(end);
  return count;
}

int32_t krnClose(int32_t handle) { return handles().erase(handle) == 1 ? 0 : -1; }

void *krnAlloc(int32_t size) {
  if (size <= 0) return nullptr;
  void *block = std::malloc(static_cast<size_t>(size));
  if (block != nullptr) ++web::blocks;
  return block;
}

void krnFree(void *block) {
  if (block == nullptr) return;
  --web::blocks;
  // The module's blocks hold the file's bytes on their way in or out.
  std::memset(block, 0, malloc_usable_size(block));
  std::free(block);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (bitmap == nullptr) return -1;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->flags |= BITMAP_FLAG_SET_UP;
  return 1;
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  if (count < 0 || (count > 0 && entries == nullptr)) return nullptr;
  auto palette = std::make_unique<web::Palette>();
  palette->entries.assign(entries, entries + static_cast<size_t>(count) * 4);
  palette->count = count;
  return palette.release();
}

}  // extern "C"
