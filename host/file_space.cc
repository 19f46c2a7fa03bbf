// SPDX-License-Identifier: MIT
#include "host/file_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace gemimg {

int64_t nextWriteOffset(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? int64_t{status.st_size} : -1;
  }
  return ::lseek(descriptor, 0, SEEK_CUR);
}

void FileSpaceReservation::reserve(int descriptor, uint64_t bytes) {
#ifdef __linux__
  struct stat status {};
  if (bytes == 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const int64_t start = nextWriteOffset(descriptor);
  if (start < 0) return;
  descriptor_ = descriptor;
  start_ = start;
  total_ = bytes;
  reserved_ = 0;
  written_ = 0;
  reserveMore();
#else
  static_cast<void>(descriptor);
  static_cast<void>(bytes);
#endif
}

void FileSpaceReservation::reserveMore() {
#ifdef __linux__
  const uint64_t bytes = std::min(kReservedWindowBytes, total_ - reserved_);
  if (::fallocate(descriptor_, FALLOC_FL_KEEP_SIZE, start_ + static_cast<int64_t>(reserved_),
                  static_cast<off_t>(bytes)) != 0) {
    // Not to be had: the writes go on without it, and nothing is left to
    // give back but what was had already.
    total_ = reserved_;
    return;
  }
  reserved_ += bytes;
#endif
}

FileSpaceReservation::~FileSpaceReservation() {
  if (descriptor_ < 0) return;
  // Cutting the file at its own size frees the blocks past its end (ext4
  // does so; punching a hole there does not) and changes none of its bytes.
  struct stat status {};
  const int64_t end = start_ + static_cast<int64_t>(written_);
  if (::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == end) {
    static_cast<void>(::ftruncate(descriptor_, status.st_size));
  }
}

}  // namespace gemimg
