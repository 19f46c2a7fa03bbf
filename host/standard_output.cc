// SPDX-License-Identifier: MIT
#include "host/standard_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/batch.h"
#include "host/failure.h"

namespace gemimg {

bool standardOutputClosed(int descriptor) {
  // A pipe or socket without a reader polls as an error for writing; a full
  // disk or a device does not.
  pollfd poller{descriptor, POLLOUT, 0};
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

void widenStandardOutputPipe(uint64_t bytes) {
#ifdef F_SETPIPE_SZ
  // Linux's default pipe, and the most asked for.
  constexpr int kDefaultPipeBytes = 64 * 1024;
  constexpr int kWidestPipeBytes = 1024 * 1024;
  if (bytes <= kDefaultPipeBytes) return;
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  int wanted = kDefaultPipeBytes * 2;
  while (wanted < kWidestPipeBytes && static_cast<uint64_t>(wanted) < bytes) wanted *= 2;
  if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) >= wanted) return;
  // Beyond /proc/sys/fs/pipe-max-size, or past the user's share of pipe
  // pages, the system refuses; then a smaller pipe is asked for.
  for (int size = wanted; size > kDefaultPipeBytes; size /= 2) {
    if (::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, size) >= 0 || errno != EPERM) return;
  }
#else
  static_cast<void>(bytes);
#endif
}

void endByBrokenPipe() {
  // The signal's own end, even for a program started with it ignored or
  // blocked.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

}  // namespace gemimg
