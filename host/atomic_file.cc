#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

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

AtomicFile::AtomicFile(const std::string &target, bool sync)
    : target_(target), destination_(target), sync_(sync) {
  mode_t mode = createMode;
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) fail("create", target, EISDIR);
    if (!S_ISREG(status.st_mode)) {
      throw Failure("cannot write " + target +
                    ": not a regular file; use -o - to write to standard output");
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
  std::string pattern = directoryOf(destination_) + "/." + baseName(destination_) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor_ < 0) fail("create", target, errno);
  temporary_ = name.data();
  registration_ = std::make_unique<TemporaryRegistration>(temporary_);
  if (::fchmod(descriptor_, mode) != 0) {
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    ::unlink(temporary_.c_str());
    fail("create", target, error);
  }
}

AtomicFile::~AtomicFile() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

std::FILE *AtomicFile::stream() {
  if (stream_ == nullptr) {
    stream_ = ::fdopen(descriptor_, "wb");
    if (stream_ == nullptr) fail("write", target_, errno);
  }
  return stream_;
}

void AtomicFile::commit() {
  if (stream_ != nullptr) {
    std::FILE *stream = stream_;
    stream_ = nullptr;
    descriptor_ = -1;
    const bool flushed = std::fflush(stream) == 0;
    int error = errno;
    const bool synced = flushed && (!sync_ || ::fsync(::fileno(stream)) == 0);
    if (flushed && !synced) error = errno;
    const bool closed = std::fclose(stream) == 0;
    if (flushed && synced && !closed) error = errno;
    if (!flushed || !synced || !closed) fail("write", target_, error);
  } else {
    // The module wrote the temporary by name; it has closed its handle.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    const bool synced = !sync_ || ::fsync(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!synced) fail("write", target_, error);
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("write", target_, errno);
  committed_ = true;
  registration_.reset();
  // The new name is an entry of the directory, which has to reach the disk
  // as well for the file to be there after a power failure.
  if (sync_) syncDirectory();
}

void AtomicFile::syncDirectory() const {
  const int directory = ::open(directoryOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail("sync the directory of", target_, errno);
  const bool synced = ::fsync(directory) == 0;
  const int error = errno;
  ::close(directory);
  if (!synced) fail("sync the directory of", target_, error);
}

}  // namespace gemimg
