#include "host/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/failure.h"

namespace gemimg {

InputFile::InputFile(const std::string &argument) : path_(argument), displayName_(argument) {
  int source = STDIN_FILENO;
  if (argument == "-") {
    displayName_ = "standard input";
  } else {
    // A pipe given by name ("<(...)") can be read only once as well. (Devices
    // are read as files: /dev/zero would never end.)
    struct stat status {};
    if (::stat(argument.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
      return;
    }
    source = ::open(argument.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw Failure(displayName_ + ": cannot open: " + systemErrorText(errno));
  }
  try {
    copyToTemporary(source);
  } catch (...) {
    if (source != STDIN_FILENO) ::close(source);
    throw;
  }
  if (source != STDIN_FILENO) ::close(source);
}

void InputFile::copyToTemporary(int source) {
  const char *directory = std::getenv("TMPDIR");
  std::string pattern = std::string(directory != nullptr && *directory ? directory : "/tmp") +
                        "/gemimg-input.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    throw Failure(displayName_ + ": cannot make a temporary copy: " + systemErrorText(errno));
  }
  temporary_ = path_ = name.data();
  registration_ = std::make_unique<TemporaryRegistration>(temporary_);
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(source, block.data(), block.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    ssize_t put = got < 0 ? -1 : 0;
    while (put >= 0 && put < got) {
      const ssize_t more = ::write(descriptor, block.data() + put, static_cast<size_t>(got - put));
      if (more < 0 && errno == EINTR) continue;
      put = more < 0 ? -1 : put + more;
    }
    if (put < 0) {
      const int error = errno;
      ::close(descriptor);
      ::unlink(temporary_.c_str());
      throw Failure(displayName_ + (got < 0 ? ": cannot read: " : ": cannot make a temporary copy: ") +
                    systemErrorText(error));
    }
  }
  ::close(descriptor);
}

InputFile::~InputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

}  // namespace gemimg
