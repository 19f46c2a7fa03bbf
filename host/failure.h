// The two ways a command fails: a file that could not be converted (exit
// status 1, the other files go on) and a command line that makes no sense
// (exit status 2, nothing is done).
#ifndef HOST_FAILURE_H
#define HOST_FAILURE_H

#include <stdexcept>
#include <string>

namespace gemimg {

// A file failed; what() is the whole message, naming the file.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string &message) : std::runtime_error(message) {}
};

// A file left alone on purpose (an existing output under --no-clobber);
// what() is the note about it, naming the file.
class Skipped : public Failure {
 public:
  using Failure::Failure;
};

// The command line is wrong; what() says how.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string &message) : std::runtime_error(message) {}
};

// The text of a system error number, thread-safe.
std::string systemErrorText(int error);

}  // namespace gemimg

#endif
