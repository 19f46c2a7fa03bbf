// SPDX-License-Identifier: MIT
// Files held in memory and the handles open on them, as imgfilter/kernel.h
// has a kernel keep them: the one core of the in-memory kernels of the
// tests, the fuzzers, the benchmarks and the web page, each of which adds
// only its own policy (a log and faults, checks that stop the run, counted
// bytes, a page's files) around it. Not locked: a kernel that is called
// from several threads locks around it.
#ifndef KERNEL_MEMORY_FILES_H
#define KERNEL_MEMORY_FILES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"

namespace memoryfiles {

using Bytes = std::vector<uint8_t>;

class FileTable {
 public:
  // With wipe, storage that held a file's bytes is cleared before it goes
  // back to the allocator: when the file is removed or truncated, and when
  // it grows out of its storage.
  explicit FileTable(bool wipe = false) : wipe_(wipe) {}

  struct OpenFile {
    Bytes *bytes = nullptr;
    int64_t position = 0;
    int32_t flags = 0;  // krnOpen's
  };

  // The file of that name, made empty when new; kept while handles are open.
  Bytes &file(const std::string &name) { return files_[name]; }
  // The file of that name, or null.
  const Bytes *find(const std::string &name) const;
  // Forgets a file, closing every handle open on it.
  void remove(const std::string &name);
  // Forgets every file and handle; handle numbers start again.
  void clear();

  // krnOpen: a handle, numbered upwards and never reused until clear(), or
  // -1 for a null name or a missing file opened without KRN_OPEN_CREATE.
  // KRN_OPEN_TRUNCATE empties the file, keeping its storage.
  int32_t open(const char *name, int32_t flags);
  // krnSeek, by the contract.
  int32_t seek(int32_t handle, int32_t offset, int32_t origin);
  // krnRead of at most limit bytes (a policy's shorter reads), by the
  // contract.
  int32_t read(int32_t handle, void *buffer, int32_t count, size_t limit = SIZE_MAX);
  // krnWrite: writes count bytes at the position, the file growing (with
  // zero bytes past its end) as they need; count, or -1.
  int32_t write(int32_t handle, const void *buffer, int32_t count);
  // krnClose: 0, or -1 for a handle that is not open.
  int32_t close(int32_t handle);

  // The open file behind handle, or null.
  const OpenFile *openFile(int32_t handle) const;
  size_t openHandles() const { return handles_.size(); }

 private:
  OpenFile *find(int32_t handle);
  void wipe(Bytes &bytes) const;
  void growTo(Bytes &bytes, size_t size) const;

  bool wipe_;
  std::map<std::string, Bytes> files_;
  std::map<int32_t, OpenFile> handles_;
  int32_t nextHandle_ = 3;
};

// krnInitBitmap, by the contract.
int32_t initBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel);

// What krnAlloc asks the allocator for: a block of 0 bytes is a block of
// one, so that it is one of its own; -1 for a negative size, which gets null.
inline int64_t blockBytes(int32_t size) { return size < 0 ? -1 : (size == 0 ? 1 : size); }

}  // namespace memoryfiles

#endif
