// SPDX-License-Identifier: MIT
// gemimg: converts GEM IMG pictures to and from PNG and PNM through the
// GEM IMG filter module. Whatever happens inside, the program ends with a
// message and an exit status, never with an uncaught exception.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/atomic_file.h"
#include "host/batch.h"
#include "host/cleanup.h"
#include "host/cli.h"
#include "host/commands.h"
#include "host/failure.h"
#include "host/standard_output.h"
#include "host/utf8_text.h"

namespace gemimg {

namespace {

void holdStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // Open the other way round, so that a read of standard input or a write
    // to standard output or error fails (EBADF) as it would have, while the
    // number is taken.
    const int opened = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

int run(int argc, char **argv) {
  Options options;
  try {
    options = parseCommandLine(argc, argv);
  } catch (const UsageError &error) {
    std::fprintf(stderr, "gemimg: %s\nTry 'gemimg --help'.\n", shownText(error.what()).c_str());
    return 2;
  }
  if (options.version) {
    std::printf("gemimg " GEMIMG_VERSION "\n");
    return 0;
  }
  if (options.help) {
    std::fputs(helpText(options.command).c_str(), stdout);
    return 0;
  }
  try {
    switch (options.command) {
      case Command::Info: return runInfo(options);
      case Command::Decode: return runDecode(options);
      case Command::Encode: return runEncode(options);
      case Command::None: break;
    }
  } catch (const UsageError &error) {
    std::fprintf(stderr, "gemimg: %s\nTry 'gemimg %s --help'.\n", shownText(error.what()).c_str(),
                 options.command == Command::Info     ? "info"
                 : options.command == Command::Decode ? "decode"
                                                      : "encode");
    return 2;
  } catch (const Failure &failure) {
    reportFailure(failure);
    return 1;
  }
  return 2;
}

}  // namespace
}  // namespace gemimg

int main(int argc, char **argv) {
  // Before anything is opened: a standard descriptor left closed would be
  // the number of the next file opened, and messages or pictures meant for
  // it would land in that file.
  gemimg::holdStandardDescriptors();
  // A closed pipe on standard output and a file grown past the size limit
  // are write errors: the program cleans up before it ends, instead of
  // being killed mid-file with a temporary left behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  gemimg::rememberUmask();
  try {
    return gemimg::closeStandardOutput(gemimg::run(argc, argv));
  } catch (const gemimg::StandardOutputClosed &) {
    gemimg::endByBrokenPipe();
  } catch (const std::bad_alloc &) {
    std::fputs("gemimg: out of memory\n", stderr);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "gemimg: %s\n", gemimg::shownText(error.what()).c_str());
  } catch (...) {
    std::fputs("gemimg: unexpected failure\n", stderr);
  }
  return 1;
}
