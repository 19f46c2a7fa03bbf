// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "imgfilter/kernel.h"
#include "kernel/system_files.h"

namespace imgkernel::system {
namespace {

// Bytes are never translated, as on POSIX: every file is opened binary,
// whatever KRN_OPEN_UNTRANSLATED says, and no handle is inherited by
// child processes.
int systemOpenFlags(int32_t flags) {
  int systemFlags = _O_BINARY | _O_NOINHERIT;
  if ((flags & KRN_OPEN_READ_WRITE) != 0) {
    systemFlags |= _O_RDWR;
  } else if ((flags & 0x0001) != 0) {
    systemFlags |= _O_WRONLY;
  } else {
    systemFlags |= _O_RDONLY;
  }
  if ((flags & KRN_OPEN_CREATE) != 0) systemFlags |= _O_CREAT;
  if ((flags & KRN_OPEN_TRUNCATE) != 0) systemFlags |= _O_TRUNC;
  return systemFlags;
}

// Windows knows only read-only or writable: a created file is writable when
// it may be written, read-only otherwise.
int systemMode(int32_t permission) {
  int mode = _S_IREAD;
  if ((permission & KRN_PERMISSION_WRITE) != 0) mode |= _S_IWRITE;
  return mode;
}

// The C runtime may hand a negative descriptor to its invalid-parameter
// handler, which ends the process; the kernel reports it instead.
bool badDescriptor(int descriptor) {
  if (descriptor >= 0) return false;
  errno = EBADF;
  return true;
}

}  // namespace

int openFile(const char *fileName, int32_t flags, int32_t permission) {
  return ::_open(fileName, systemOpenFlags(flags), systemMode(permission));
}

int64_t seekFile(int descriptor, int64_t offset, int origin) {
  if (badDescriptor(descriptor)) return -1;
  return ::_lseeki64(descriptor, offset, origin);
}

int64_t readFile(int descriptor, void *buffer, int32_t count) {
  if (badDescriptor(descriptor)) return -1;
  return ::_read(descriptor, buffer, static_cast<unsigned>(count));
}

int64_t writeFile(int descriptor, const void *buffer, int32_t count) {
  if (badDescriptor(descriptor)) return -1;
  return ::_write(descriptor, buffer, static_cast<unsigned>(count));
}

int closeFile(int descriptor) {
  if (badDescriptor(descriptor)) return -1;
  return ::_close(descriptor);
}

int duplicateFile(int descriptor) {
  if (badDescriptor(descriptor)) return -1;
  return ::_dup(descriptor);
}

}  // namespace imgkernel::system
