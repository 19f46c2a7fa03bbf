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

void reserveFileSpace(int descriptor, uint64_t bytes) {
#ifdef __linux__
  struct stat status {};
  if (bytes == 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const int64_t start = nextWriteOffset(descriptor);
  if (start < 0) return;
  // FALLOC_FL_KEEP_SIZE: the file grows with its writes alone, so a
  // conversion that fails part of the way leaves no zeros counted as the
  // file's.
  static_cast<void>(::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, start, static_cast<off_t>(bytes)));
#else
  static_cast<void>(descriptor);
  static_cast<void>(bytes);
#endif
}

}  // namespace gemimg
