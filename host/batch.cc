#include "host/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "host/failure.h"
#include "host/standard_output.h"

namespace gemimg {
namespace {

std::mutex terminalLock;
bool progressShown = false;  // under terminalLock

void clearProgress() {
  if (progressShown) {
    std::fputs("\r\033[K", stderr);
    progressShown = false;
  }
}

}  // namespace

void reportFailure(const std::string &message) {
  const std::lock_guard<std::mutex> lock(terminalLock);
  clearProgress();
  std::fprintf(stderr, "gemimg: %s\n", message.c_str());
}

int runBatch(const std::vector<std::string> &names, unsigned threads,
             const std::function<void(size_t)> &convert) {
  const size_t count = names.size();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, count));
  const bool showProgress = count > 1 && ::isatty(STDERR_FILENO) == 1;

  std::atomic<size_t> nextFile{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> anyFailed{false};
  std::atomic<bool> outputClosed{false};
  auto work = [&] {
    for (size_t i = nextFile++; i < count; i = nextFile++) {
      try {
        convert(i);
      } catch (const StandardOutputClosed &) {
        // Nobody reads on: the program ends once the other threads are done.
        outputClosed = true;
        nextFile = count;
      } catch (const Failure &failure) {
        anyFailed = true;
        reportFailure(failure.what());
      } catch (const std::bad_alloc &) {
        anyFailed = true;
        reportFailure(names[i] + ": out of memory");
      } catch (const std::exception &error) {
        anyFailed = true;
        reportFailure(names[i] + ": " + error.what());
      }
      const size_t finished = ++done;
      if (showProgress) {
        const std::lock_guard<std::mutex> lock(terminalLock);
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", finished, count, names[i].c_str());
        progressShown = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread &thread : pool) thread.join();
  if (showProgress) {
    const std::lock_guard<std::mutex> lock(terminalLock);
    clearProgress();
  }
  if (outputClosed) throw StandardOutputClosed();
  return anyFailed ? 1 : 0;
}

}  // namespace gemimg
