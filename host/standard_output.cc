// SPDX-License-Identifier: MIT
#include "host/standard_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/batch.h"
#include "host/failure.h"

namespace gemimg {

bool standardOutputClosed() {
  // A pipe or socket without a reader polls as an error for writing; a full
  // disk or a device does not.
  pollfd poller{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&poller, 1, 0) == 1 && (poller.revents & POLLERR) != 0;
}

void flushStandardOutput() {
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return;
  if (standardOutputClosed()) throw StandardOutputClosed();
  throw Failure("cannot write standard output: " +
                (flushed ? std::string("an earlier write failed") : systemErrorText(error)));
}

int closeStandardOutput(int status) {
  const bool failedBefore = std::ferror(stdout) != 0;
  const bool closed = std::fclose(stdout) == 0;
  const int error = errno;
  if (closed && !failedBefore) return status;
  if (standardOutputClosed()) endByBrokenPipe();
  if (status != 0) return status;
  reportFailure("cannot write standard output: " +
                (closed ? std::string("an earlier write failed") : systemErrorText(error)));
  return 1;
}

void endByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

}  // namespace gemimg
