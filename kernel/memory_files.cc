// SPDX-License-Identifier: MIT
#include "kernel/memory_files.h"

#include <algorithm>
#include <cstring>

namespace memoryfiles {

// Does nothing unless the table was made with wipe. It zeroes only the bytes within the current
// size, so callers run it before they clear or erase the vector.
void FileTable::wipe(Bytes &bytes) const {
  if (wipe_) std::fill(bytes.begin(), bytes.end(), uint8_t{0});
}

// A plain resize past the capacity would hand the old block back with the file's bytes still in
// it. So the contents are first copied to a larger block, the old one is wiped, and the swap
// leaves it to be freed at the end of the scope. With a capacity of 100, a size of 101 reserves
// 200 and a size of 500 reserves 500.
void FileTable::growTo(Bytes &bytes, size_t size) const {
  if (wipe_ && size > bytes.capacity()) {
    Bytes larger;
    larger.reserve(std::max(size, 2 * bytes.capacity()));
    larger.assign(bytes.begin(), bytes.end());
    wipe(bytes);
    bytes.swap(larger);
  }
  // After the swap the size fits the capacity, so this allocates nothing more; the bytes past the
  // old end become zero.
  bytes.resize(size);
}

const Bytes *FileTable::find(const std::string &name) const {
  const auto found = files_.find(name);
  return found == files_.end() ? nullptr : &found->second;
}

void FileTable::remove(const std::string &name) {
  const auto found = files_.find(name);
  if (found == files_.end()) return;
  // Handles point straight at the file's bytes, so they must go before the map entry does, or they
  // would dangle.
  std::erase_if(handles_, [&](const auto &entry) { return entry.second.bytes == &found->second; });
  wipe(found->second);
  files_.erase(found);
}

void FileTable::clear() {
  handles_.clear();
  for (auto &entry : files_) wipe(entry.second);
  files_.clear();
  nextHandle_ = 3;
}

int32_t FileTable::open(const char *name, int32_t flags) {
  if (name == nullptr) return -1;
  auto found = files_.find(name);
  if (found == files_.end()) {
    if ((flags & KRN_OPEN_CREATE) == 0) return -1;
    found = files_.emplace(name, Bytes{}).first;
  }
  if ((flags & KRN_OPEN_TRUNCATE) != 0) {
    wipe(found->second);
    found->second.clear();
  }
  const int32_t handle = nextHandle_++;
  // The pointer stays valid while other files are added or removed, because a std::map does not
  // move its elements.
  handles_[handle] = OpenFile{&found->second, 0, flags};
  return handle;
}

FileTable::OpenFile *FileTable::find(int32_t handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

const FileTable::OpenFile *FileTable::openFile(int32_t handle) const {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

int32_t FileTable::seek(int32_t handle, int32_t offset, int32_t origin) {
  OpenFile *file = find(handle);
  if (file == nullptr) return -1;
  int64_t base = 0;
  switch (origin) {
    case KRN_SEEK_SET: base = 0; break;
    case KRN_SEEK_CURRENT: base = file->position; break;
    case KRN_SEEK_END: base = static_cast<int64_t>(file->bytes->size()); break;
    default: return -1;
  }
  // The sum is made in 64 bits, so it cannot overflow. A position past the end of the file is
  // accepted, and a refused one leaves the handle where it was.
  const int64_t position = base + offset;
  if (position < 0 || position > INT32_MAX) return -1;
  file->position = position;
  return static_cast<int32_t>(position);
}

int32_t FileTable::read(int32_t handle, void *buffer, int32_t count, size_t limit) {
  OpenFile *file = find(handle);
  if (file == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  const Bytes &bytes = *file->bytes;
  // A position past the end is clamped for the copy only, so such a read returns 0 and does not
  // move the handle. With 10 bytes, position 8 and count 5, it takes 2 and ends at 10.
  const size_t position = std::min(static_cast<size_t>(file->position), bytes.size());
  const size_t taken = std::min({static_cast<size_t>(count), bytes.size() - position, limit});
  if (taken > 0) std::memcpy(buffer, bytes.data() + position, taken);
  file->position += static_cast<int64_t>(taken);
  return static_cast<int32_t>(taken);
}

int32_t FileTable::write(int32_t handle, const void *buffer, int32_t count) {
  OpenFile *file = find(handle);
  if (file == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  Bytes &bytes = *file->bytes;
  const size_t position = static_cast<size_t>(file->position);
  const size_t end = position + static_cast<size_t>(count);
  // Growing may move the storage, so data() is taken only afterwards. With 4 bytes in the file and
  // 2 written at position 6, the size becomes 8 and bytes 4 and 5 are zero.
  if (bytes.size() < end) growTo(bytes, end);
  if (count > 0) std::memcpy(bytes.data() + position, buffer, static_cast<size_t>(count));
  file->position = static_cast<int64_t>(end);
  return count;
}

int32_t FileTable::close(int32_t handle) { return handles_.erase(handle) == 1 ? 0 : -1; }

int32_t initBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (bitmap == nullptr || width < 0 || height < 0 || bitsPerPixel < 1) return -1;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  // The other flag bits are kept, so the caller must have set the field to a known value
  // beforehand.
  bitmap->flags |= BITMAP_FLAG_SET_UP;
  return 1;
}

}  // namespace memoryfiles
