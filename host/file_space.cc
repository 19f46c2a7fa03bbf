// SPDX-License-Identifier: MIT
#include "host/file_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, start, static_cast<off_t>(bytes)) != 0) return;
  descriptor_ = descriptor;
  start_ = start;
  written_ = 0;
#else
  static_cast<void>(descriptor);
  static_cast<void>(bytes);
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
