// SPDX-License-Identifier: MIT
#include "host/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/failure.h"

namespace gemimg {
namespace {

mode_t createMode = 0644;

[[noreturn]] void fail(const std::string &what, const std::string &target, int error) {
  throw Failure("cannot " + what + " " + target + ": " + systemErrorText(error));
}

// A file of the output's name that stays: skipped with -n, else a failure.
[[noreturn]] void refuseExisting(const std::string &target, Existing existing) {
  if (existing == Existing::Skip) throw Skipped(target, "exists; kept (--no-clobber)");
  throw Failure(target, "exists; --force replaces it, -n skips it");
}

// The ways to publish a file under a name without replacing what has that
// name: renaming so (most local file systems), else linking the name and
// removing the temporary's (NFS, which renames only over).
enum class Published { Renamed, Linked, Exists, Unsupported, Failed };

Published publishWithoutReplacing(int directory, const char *temporary, const char *name, int &error) {
  if (::renameat2(directory, temporary, directory, name, RENAME_NOREPLACE) == 0) return Published::Renamed;
  error = errno;
  if (error == EEXIST) return Published::Exists;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return Published::Failed;
  if (::linkat(directory, temporary, directory, name, 0) == 0) return Published::Linked;
  error = errno;
  if (error == EEXIST) return Published::Exists;
  return error == EPERM || error == ENOTSUP || error == ENOSYS ? Published::Unsupported : Published::Failed;
}

}  // namespace

std::string directoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void rememberUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  createMode = 0666 & ~mask;
}

AtomicFile::AtomicFile(const std::string &target, Existing existing, bool sync)
    : target_(target), existing_(existing), sync_(sync), mode_(createMode) {
  lookAtTarget();
  temporary_ = std::make_unique<TemporaryFile>();
  descriptor_ = temporary_->create(directory_.get());
  if (!descriptor_.isOpen()) fail("create", target, errno);
}

AtomicFile::~AtomicFile() = default;

void AtomicFile::openDirectory(const std::string &path) {
  directory_ = Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_.isOpen()) fail("create", target_, errno);
}

void AtomicFile::lookAtTarget() {
  name_ = baseName(target_);
  if (name_.empty() || name_ == "." || name_ == "..") fail("create", target_, EISDIR);
  openDirectory(directoryOf(target_));
  struct stat entry {};
  if (::fstatat(directory_.get(), name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail("create", target_, errno);
    return;
  }
  if (S_ISDIR(entry.st_mode)) fail("create", target_, EISDIR);
  if (existing_ == Existing::Skip || existing_ == Existing::Refuse) refuseExisting(target_, existing_);
  struct stat file = entry;
  if (S_ISLNK(entry.st_mode)) {
    if (::fstatat(directory_.get(), name_.c_str(), &file, 0) != 0) {
      if (errno != ENOENT) fail("create", target_, errno);
      // As cp, which does not write through a link to nothing: where the
      // file would land is not plain, and the link may be all there is.
      if (existing_ != Existing::Force) {
        throw Failure(target_, "not writing through the dangling symbolic link; --force replaces the link");
      }
      replaces_ = true;
      return;
    }
    // The file it points to is replaced, and the link keeps pointing to it.
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved) == nullptr) fail("create", target_, errno);
    name_ = baseName(resolved);
    openDirectory(directoryOf(resolved));
  }
  if (S_ISDIR(file.st_mode)) fail("create", target_, EISDIR);
  if (!S_ISREG(file.st_mode)) {
    throw Failure("cannot write " + target_ + ": not a regular file; use -o - to write to standard output");
  }
  // The rename would ignore the file's mode; cp and the shell's > do not.
  if (existing_ != Existing::Force && ::faccessat(directory_.get(), name_.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno == EACCES) {
    throw Failure(target_, "write-protected; --force replaces it");
  }
  mode_ = file.st_mode & 07777;
  replaces_ = true;
}

std::FILE *AtomicFile::stream() {
  if (stream_ == nullptr) {
    stream_.reset(::fdopen(descriptor_.get(), "wb"));
    if (stream_ == nullptr) fail("write", target_, errno);
    descriptor_.release();
  }
  return stream_.get();
}

const std::string &AtomicFile::moduleFileName() {
  if (!moduleStream_.isRegistered()) {
    moduleName_ = "/proc/self/fd/" + std::to_string(descriptor_.get());
    if (!moduleStream_.registerAs(moduleName_, descriptor_.get())) fail("write", target_, krnLastError());
  }
  return moduleName_;
}

int AtomicFile::descriptor() const { return stream_ != nullptr ? ::fileno(stream_.get()) : descriptor_.get(); }

void AtomicFile::closeFile() {
  if (stream_ != nullptr) {
    std::FILE *stream = stream_.release();
    bool done = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    int error = errno;
    if (done && sync_ && ::fsync(::fileno(stream)) != 0) done = false, error = errno;
    if (done && ::fchmod(::fileno(stream), mode_) != 0) done = false, error = errno;
    if (std::fclose(stream) != 0 && done) done = false, error = errno;
    if (!done) fail("write", target_, error);
    return;
  }
  // The module has closed its handle, a copy of this descriptor; its
  // close's failure is known from the stream's registration.
  if (const int error = moduleStream_.unregister(); error != 0) fail("write", target_, error);
  if (sync_ && ::fsync(descriptor_.get()) != 0) fail("write", target_, errno);
  if (::fchmod(descriptor_.get(), mode_) != 0) fail("write", target_, errno);
  if (descriptor_.close() != 0) fail("write", target_, errno);
}

void AtomicFile::publish() {
  // Renamed and withdrawn from the signal handler's list in one step.
  const TemporaryChange change;
  const int directory = directory_.get();
  const char *temporary = temporary_->name();
  if (existing_ == Existing::Replace || existing_ == Existing::Force) {
    if (::renameat(directory, temporary, directory, name_.c_str()) != 0) fail("write", target_, errno);
    temporary_->keep();
    return;
  }
  int error = 0;
  switch (publishWithoutReplacing(directory, temporary, name_.c_str(), error)) {
    case Published::Renamed: temporary_->keep(); return;
    case Published::Linked:
      // The file has both names now; the guard removes the temporary's.
      temporary_.reset();
      return;
    case Published::Exists: refuseExisting(target_, existing_);
    case Published::Failed: fail("write", target_, error);
    case Published::Unsupported:
      throw Failure("cannot write " + target_ + " without replacing a file that may appear there: " +
                    systemErrorText(error) + "; --force replaces it");
  }
}

void AtomicFile::commit() {
  closeFile();
  publish();
  // The new name is an entry of the directory, which has to reach the disk
  // as well for the file to be there after a power failure.
  if (sync_ && ::fsync(directory_.get()) != 0) fail("sync the directory of", target_, errno);
}

}  // namespace gemimg
