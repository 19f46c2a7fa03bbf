// SPDX-License-Identifier: MIT
#include "web/memory_kernel.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/memory_files.h"

namespace web {
namespace {

// The page runs the module on one thread (its worker), so the kernel's
// state needs no lock. A file's bytes are the user's: memory that held them
// is cleared before it goes back to the allocator, so that a file removed
// (a failed save, above all) leaves nothing of itself behind in the
// module's memory.
memoryfiles::FileTable &files() {
  static memoryfiles::FileTable table(/*wipe=*/true);
  return table;
}
int32_t blocks = 0;

}  // namespace

uint8_t *makeFile(const std::string &name, size_t size) {
  std::vector<uint8_t> &bytes = files().file(name);
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  bytes.assign(size, 0);
  return bytes.data();
}

const std::vector<uint8_t> *fileBytes(const std::string &name) { return files().find(name); }

void removeFile(const std::string &name) { files().remove(name); }

void releasePalette(PaletteHandle palette) { delete static_cast<Palette *>(palette); }

int32_t liveBlocks() { return blocks; }
int32_t openHandles() { return static_cast<int32_t>(files().openHandles()); }

}  // namespace web

using web::files;

extern "C" {

int32_t krnOpen(const char *fileName, int32_t flags, int32_t /*permission*/) { return files().open(fileName, flags); }

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) { return files().seek(handle, offset, origin); }

int32_t krnRead(int32_t handle, void *buffer, int32_t count) { return files().read(handle, buffer, count); }

// Only a handle opened for writing writes.
int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  const memoryfiles::FileTable::OpenFile *file = files().openFile(handle);
  if (file == nullptr || (file->flags & KRN_OPEN_READ_WRITE) == 0) return -1;
  return files().write(handle, buffer, count);
}

int32_t krnClose(int32_t handle) { return files().close(handle); }

void *krnAlloc(int32_t size) {
  const int64_t bytes = memoryfiles::blockBytes(size);
  if (bytes < 0) return nullptr;
  void *block = std::malloc(static_cast<size_t>(bytes));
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
  return memoryfiles::initBitmap(bitmap, width, height, bitsPerPixel);
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  if (count < 0 || (count > 0 && entries == nullptr)) return nullptr;
  auto palette = std::make_unique<web::Palette>();
  palette->entries.assign(entries, entries + static_cast<size_t>(count) * 4);
  palette->count = count;
  return palette.release();
}

}  // extern "C"
