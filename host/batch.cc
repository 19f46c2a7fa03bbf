// SPDX-License-Identifier: MIT
#include "host/batch.h"

#include <sched.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "host/failure.h"
#include "host/standard_output.h"
#include "host/utf8_text.h"

namespace gemimg {
namespace {

std::mutex terminalLock;
bool progressShown = false;  // under terminalLock

// The single file whose rows are shown, or null; set for the one
// conversion of a batch of one on a terminal.
thread_local const std::string *rowsOf = nullptr;
thread_local std::chrono::steady_clock::time_point rowsShownAt;

void clearProgress() {
  if (progressShown) {
    std::fputs("\r\033[K", stderr);
    progressShown = false;
  }
}

// Memory that one file's conversion gives back is what the next one asks
// for again. glibc's allocator would hand it back to the system at every
// free that leaves enough at the top of a heap (for a thread's heap with
// madvise, which interrupts every other core running the program to flush
// its TLB) and take it again with page faults, and it maps each block past
// its threshold afresh. For a batch it keeps what it has, up to a bound.
void keepFreedMemory() {
#if defined(__GLIBC__)
  constexpr int kKeptBytes = 64 * 1024 * 1024;
  constexpr int kMappedFromBytes = 4 * 1024 * 1024;
  ::mallopt(M_TRIM_THRESHOLD, kKeptBytes);
  ::mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
#endif
}

}  // namespace

void reportFailure(const std::string &message) {
  const std::lock_guard<std::mutex> lock(terminalLock);
  clearProgress();
  std::fprintf(stderr, "gemimg: %s\n", shownText(message).c_str());
}

void reportNote(const std::string &note) { reportFailure(note); }

void reportFailure(const Failure &failure) {
  reportFailure(Failure::formatFailure(failure.subject(), failure.reason()));
}

void reportRows(uint32_t row, uint32_t height) {
  if (rowsOf == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (row < height && now - rowsShownAt < std::chrono::milliseconds(100)) return;
  rowsShownAt = now;
  const std::lock_guard<std::mutex> lock(terminalLock);
  std::fprintf(stderr, "\r\033[K%s: row %u of %u", shownText(*rowsOf).c_str(), row, height);
  progressShown = true;
}

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

unsigned batchThreads(const BatchSettings &settings, size_t count) {
  unsigned threads = settings.threads;
  // One a core that the program may run on (taskset and cgroups' cpusets
  // narrow that); one input needs no count.
  if (threads == 0) threads = count <= 1 ? 1 : usableCores();
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, count)));
}

int runBatch(const std::vector<std::string> &names, const BatchSettings &settings,
             const std::function<void(size_t)> &convert) {
  const size_t count = names.size();
  const unsigned threads = batchThreads(settings, count);
  if (count > 1) keepFreedMemory();
  const bool onTerminal = !settings.quiet && ::isatty(STDERR_FILENO) == 1;
  const bool showFiles = onTerminal && count > 1;

  std::atomic<size_t> nextFile{0};
  std::atomic<size_t> done{0};
  std::atomic<size_t> failed{0};
  std::atomic<size_t> skipped{0};
  std::atomic<bool> outputClosed{false};
  auto work = [&] {
    for (size_t i = nextFile++; i < count; i = nextFile++) {
      rowsOf = onTerminal && count == 1 ? &names[i] : nullptr;
      rowsShownAt = std::chrono::steady_clock::now();
      try {
        convert(i);
        ++done;
      } catch (const StandardOutputClosed &) {
        // Nobody reads on: the program ends once the other threads are done.
        outputClosed = true;
        nextFile = count;
      } catch (const Skipped &skip) {
        ++skipped;
        if (!settings.quiet) reportFailure(skip);
      } catch (const Failure &failure) {
        ++failed;
        reportFailure(failure);
      } catch (const std::bad_alloc &) {
        ++failed;
        reportFailure(names[i] + ": out of memory");
      } catch (const std::exception &error) {
        ++failed;
        reportFailure(names[i] + ": " + error.what());
      }
      rowsOf = nullptr;
      const size_t finished = done + failed + skipped;
      if (showFiles) {
        const std::lock_guard<std::mutex> lock(terminalLock);
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", finished, count, shownText(names[i]).c_str());
        progressShown = true;
      }
    }
  };
  // A thread that the system will not start (a process limit, a pids
  // limit) leaves its files to the threads that did: the main thread at
  // the least.
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error &error) {
      if (!settings.quiet) {
        reportFailure("cannot start thread " + std::to_string(t + 1) + " of " + std::to_string(threads) + ": " +
                      systemErrorText(error.code().value()) + "; going on with " + std::to_string(t));
      }
      break;
    }
  }
  work();
  for (std::thread &thread : pool) thread.join();
  if (onTerminal) {
    const std::lock_guard<std::mutex> lock(terminalLock);
    clearProgress();
    if (showFiles && !outputClosed) {
      std::fprintf(stderr, "gemimg: %zu done, %zu failed, %zu skipped\n", done.load(), failed.load(), skipped.load());
    }
  }
  if (outputClosed) throw StandardOutputClosed();
  return failed > 0 ? 1 : 0;
}

}  // namespace gemimg
