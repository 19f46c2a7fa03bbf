// SPDX-License-Identifier: MIT
#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/failure.h"

namespace gemimg {
namespace {

mode_t createMode = 0644;

std::string directoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void fail(const std::string &what, const std::string &target, int error) {
  throw Failure("cannot " + what + " " + target + ": " + systemErrorText(error));
}

}  // namespace

void rememberUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  createMode = 0666 & ~mask;
}

AtomicFile::AtomicFile(const std::string &target, bool sync) : target_(target), destination_(target), sync_(sync) {
  mode_t mode = createMode;
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) fail("create", target, EISDIR);
    if (!S_ISREG(status.st_mode)) {
      throw Failure("cannot write " + target + ": not a regular file; use -o - to write to standard output");
    }
    // A file replaced keeps its permissions, and a link keeps pointing to it.
    mode = status.st_mode & 07777;
    struct stat link {};
    char resolved[PATH_MAX];
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        ::realpath(target.c_str(), resolved) != nullptr) {
      destination_ = resolved;
    }
  }
  // A hidden name in the destination's own directory, so that the rename
  // stays within one file system.
  temporary_ = std::make_unique<TemporaryFile>(directoryOf(destination_) + "/." + baseName(destination_) + ".XXXXXX");
  descriptor_ = temporary_->create();
  if (!descriptor_.isOpen()) fail("create", target, errno);
  if (::fchmod(descriptor_.get(), mode) != 0) fail("create", target, errno);
}

std::FILE *AtomicFile::stream() {
  if (stream_ == nullptr) {
    stream_.reset(::fdopen(descriptor_.get(), "wb"));
    if (stream_ == nullptr) fail("write", target_, errno);
    descriptor_.release();
  }
  return stream_.get();
}

void AtomicFile::commit() {
  if (stream_ != nullptr) {
    std::FILE *stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    int error = errno;
    const bool synced = flushed && (!sync_ || ::fsync(::fileno(stream)) == 0);
    if (flushed && !synced) error = errno;
    const bool closed = std::fclose(stream) == 0;
    if (flushed && synced && !closed) error = errno;
    if (!flushed || !synced || !closed) fail("write", target_, error);
  } else {
    // The module wrote the temporary by name; it has closed its handle.
    const bool synced = !sync_ || ::fsync(descriptor_.get()) == 0;
    const int error = errno;
    const bool closed = descriptor_.close() == 0;
    if (!synced || !closed) fail("write", target_, synced ? errno : error);
  }
  if (::rename(temporary_->path().c_str(), destination_.c_str()) != 0) fail("write", target_, errno);
  temporary_->keep();
  // The new name is an entry of the directory, which has to reach the disk
  // as well for the file to be there after a power failure.
  if (sync_) syncDirectory();
}

void AtomicFile::syncDirectory() const {
  const Descriptor directory(::open(directoryOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.isOpen()) fail("sync the directory of", target_, errno);
  if (::fsync(directory.get()) != 0) fail("sync the directory of", target_, errno);
}

}  // namespace gemimg
