// SPDX-License-Identifier: MIT
// The two ways a command fails: a file that could not be converted (exit
// status 1, the other files go on) and a command line that makes no sense
// (exit status 2, nothing is done).
#ifndef HOST_FAILURE_H
#define HOST_FAILURE_H

#include <stdexcept>
#include <string>

namespace gemimg {

// A file failed: the file or stream it concerns (the subject; empty when
// the reason names it already) and what went wrong. what() is the two put
// together by formatFailure, the one place that formats them.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string &reason) : Failure(std::string(), reason) {}
  Failure(const std::string &subject, const std::string &reason)
      : std::runtime_error(formatFailure(subject, reason)), subject_(subject), reason_(reason) {}

  const std::string &subject() const { return subject_; }
  const std::string &reason() const { return reason_; }

  // "SUBJECT: REASON", or REASON alone.
  static std::string formatFailure(const std::string &subject, const std::string &reason) {
    return subject.empty() ? reason : subject + ": " + reason;
  }

 private:
  std::string subject_;
  std::string reason_;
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
