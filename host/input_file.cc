#include "host/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/failure.h"
#include "kernel/reference_kernel.h"

namespace gemimg {
namespace {

// The kernel's name for standard input; a user who names /dev/stdin means
// the same stream.
constexpr const char *kStandardInputName = "/dev/stdin";

}  // namespace

InputFile::InputFile(const std::string &argument, Use use) : path_(argument), displayName_(argument) {
  int source = STDIN_FILENO;
  if (argument == "-") {
    displayName_ = "standard input";
    path_ = kStandardInputName;
  } else {
    // A pipe given by name ("<(...)") can be read only once as well. (Devices
    // are read as files: /dev/zero would never end.)
    struct stat status {};
    if (::stat(argument.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    pipe_ = Descriptor(::open(argument.c_str(), O_RDONLY | O_CLOEXEC));
    if (!pipe_.isOpen()) throw Failure(displayName_, "cannot open: " + systemErrorText(errno));
    source = pipe_.get();
  }
  if (use == Use::ByName) {
    copyToTemporary(source);
    return;
  }
  if (!stream_.registerAs(path_, source)) {
    throw Failure(displayName_, krnLastError() == EEXIST ? "named twice; a stream can be read only once"
                                                         : "cannot read: " + systemErrorText(krnLastError()));
  }
}

void InputFile::copyToTemporary(int source) {
  const char *directory = std::getenv("TMPDIR");
  temporary_ = std::make_unique<TemporaryFile>(
      std::string(directory != nullptr && *directory ? directory : "/tmp") + "/gemimg-input.XXXXXX");
  const Descriptor copy = temporary_->create();
  if (!copy.isOpen()) {
    throw Failure(displayName_, "cannot make a temporary copy: " + systemErrorText(errno));
  }
  path_ = temporary_->path();
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(source, block.data(), block.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    ssize_t put = got < 0 ? -1 : 0;
    while (put >= 0 && put < got) {
      const ssize_t more = ::write(copy.get(), block.data() + put, static_cast<size_t>(got - put));
      if (more < 0 && errno == EINTR) continue;
      put = more < 0 ? -1 : put + more;
    }
    if (put < 0) {
      throw Failure(displayName_, (got < 0 ? "cannot read: " : "cannot make a temporary copy: ") +
                                      systemErrorText(errno));
    }
  }
}

InputFile::~InputFile() = default;

}  // namespace gemimg
