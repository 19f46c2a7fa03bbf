// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imgfilter/kernel.h"
#include "kernel/system_files.h"

namespace imgkernel::system {
namespace {

int systemOpenFlags(int32_t flags) {
  // Bytes are never translated here, so KRN_OPEN_UNTRANSLATED needs nothing.
  int systemFlags = O_CLOEXEC;
  if ((flags & KRN_OPEN_READ_WRITE) != 0) {
    systemFlags |= O_RDWR;
  } else if ((flags & 0x0001) != 0) {
    systemFlags |= O_WRONLY;
  } else {
    systemFlags |= O_RDONLY;
  }
  if ((flags & KRN_OPEN_CREATE) != 0) systemFlags |= O_CREAT;
  // KRN_OPEN_TRUNCATE is left to openFile.
  return systemFlags;
}

// A created file gets 0666 less the umask when it may be written, read-only otherwise.
mode_t systemMode(int32_t permission) {
  mode_t mode = 0;
  if ((permission & KRN_PERMISSION_READ) != 0) mode |= S_IRUSR | S_IRGRP | S_IROTH;
  if ((permission & KRN_PERMISSION_WRITE) != 0) {
    mode |= S_IRUSR | S_IRGRP | S_IROTH | S_IWUSR | S_IWGRP | S_IWOTH;
  }
  return mode;
}

}  // namespace

// A file is truncated only when it has bytes to lose. ext4 takes the
// truncation of a file, even of an empty one, for a rewrite of its old
// contents, and writes the new ones out at its close, which its writer
// waits for (docs/performance.md). A file just created, such as
// a host's temporary, has nothing to protect. One with bytes is truncated
// through the same descriptor, so that the file cut is the file opened.
int openFile(const char *fileName, int32_t flags, int32_t permission) {
  const int systemFlags = systemOpenFlags(flags);
  const mode_t mode = systemMode(permission);
  const int descriptor = ::open(fileName, systemFlags, mode);
  if (descriptor < 0 || (flags & KRN_OPEN_TRUNCATE) == 0) return descriptor;
  struct stat status {};
  // A pipe or device has nothing to truncate, and its reader would see the
  // end of the stream at a close.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return descriptor;
  if (::ftruncate(descriptor, 0) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

int64_t seekFile(int descriptor, int64_t offset, int origin) {
  return ::lseek(descriptor, static_cast<off_t>(offset), origin);
}

int64_t readFile(int descriptor, void *buffer, int32_t count) {
  return ::read(descriptor, buffer, static_cast<size_t>(count));
}

int64_t writeFile(int descriptor, const void *buffer, int32_t count) {
  return ::write(descriptor, buffer, static_cast<size_t>(count));
}

int closeFile(int descriptor) { return ::close(descriptor); }

int duplicateFile(int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }

}  // namespace imgkernel::system
