#include "host/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "host/failure.h"

namespace gemimg {

InputFile::InputFile(const std::string &argument) : path_(argument), displayName_(argument) {
  if (argument != "-") return;
  displayName_ = "standard input";
  const char *directory = std::getenv("TMPDIR");
  std::string pattern = std::string(directory != nullptr && *directory ? directory : "/tmp") +
                        "/gemimg-stdin.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    throw Failure("standard input: cannot make a temporary copy: " + systemErrorText(errno));
  }
  temporary_ = path_ = name.data();
  registration_ = std::make_unique<TemporaryRegistration>(temporary_);
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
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
      throw Failure(std::string("standard input: ") + (got < 0 ? "cannot read: " : "cannot copy: ") +
                    systemErrorText(error));
    }
  }
  ::close(descriptor);
}

InputFile::~InputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

}  // namespace gemimg
