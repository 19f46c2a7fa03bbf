// SPDX-License-Identifier: MIT
#include "host/cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

#include "host/batch.h"

namespace gemimg {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GEMIMG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GEMIMG_SANITIZED 1
#endif
#endif

// The signals whose default action ends the process, but for SIGPIPE and
// SIGXFSZ, which the program ignores to see them as write errors, and the
// real-time signals, added at run time. The sanitizers report the faults
// (SIGSEGV and the like) themselves, so a sanitized build leaves those to them.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2, SIGALRM,
    SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifndef GEMIMG_SANITIZED
    SIGILL,  SIGTRAP,   SIGBUS,  SIGFPE,    SIGSEGV, SIGSYS,
#endif
};

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

// Fixed slots that the handler reads, each a directory and a name of
// fixed length, so that nothing is allocated or freed under it. A slot is
// claimed and filled, and its file created or renamed, only while
// `creating` counts a TemporaryChange that saw `ending` false; the handler
// sets `ending` and waits for `creating` to fall to 0 before it reads the
// slots, so it reads none that is being filled and no file is created
// after it has swept.
constexpr int kSlots = kMaxJobs + 16;
enum SlotState : int { kFree, kClaimed, kPublished };
struct Slot {
  std::atomic<int> state{kFree};
  int directory = -1;
  char name[TemporaryFile::kNameLength + 1] = {};
};
// constinit: the slots are zero in the image (.bss), not written one by one
// at start-up, which would touch all of their pages on every run.
constinit Slot slots[kSlots];
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

extern "C" void onSignal(int signal) {
  ending.store(true);
  // The creators hold every such signal blocked, so none of them waits on
  // this thread, and each is a few system calls from done.
  while (creating.load() != 0) {
  }
  for (Slot &slot : slots) {
    if (slot.state.load() == kPublished) ::unlinkat(slot.directory, slot.name, 0);
  }
  // Delivered again, by default, once this handler returns and the signal
  // is no longer blocked.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  ::raise(signal);
}

// Letters and digits from the system's random bytes (a clock and the
// thread's address, should there be none), for names no other run picks.
void randomLetters(char *letters, size_t count) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                   reinterpret_cast<uintptr_t>(&now) ^ static_cast<uint64_t>(::getpid());
    for (size_t i = 0; i < count; ++i) {
      mix = mix * 6364136223846793005u + 1442695040888963407u;
      bytes[i] = static_cast<unsigned char>(mix >> 56);
    }
  }
  for (size_t i = 0; i < count; ++i) letters[i] = kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
}

}  // namespace

namespace {

// Installs the handlers of every signal that ends the program, leaving a
// signal that was ignored at start ignored, as gzip does.
void installHandlers() {
  struct sigaction handler {};
  handler.sa_handler = onSignal;
  handler.sa_mask = endingSignals();
  const sigset_t set = endingSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) != 1) continue;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &handler, nullptr);
  }
}

// The handlers go in before the first temporary is made, not at start: a
// conversion to standard output makes none, and so need not pay for two
// system calls a signal, which a small picture's decode feels
// (docs/performance.md). Until then a signal that ends the program has
// nothing to remove. (Not std::call_once: no
// exception may cross glibc's pthread_once here.)
void installHandlersOnce() {
  static std::mutex installing;
  static bool installed = false;
  const std::lock_guard<std::mutex> held(installing);
  if (!installed) installHandlers();
  installed = true;
}

}  // namespace

TemporaryChange::TemporaryChange() {
  const sigset_t set = endingSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  creating.fetch_add(1);
  if (ending.load()) {
    creating.fetch_sub(1);
    for (;;) ::pause();
  }
}

TemporaryChange::~TemporaryChange() {
  creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

Descriptor TemporaryFile::create(int directory) {
  static constexpr char kPrefix[] = ".gemimg-";
  static_assert(sizeof kPrefix - 1 + 10 == kNameLength);
  installHandlersOnce();
  const TemporaryChange change;
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kClaimed)) slot = i;
  }
  if (slot < 0) {
    errno = EMFILE;
    return Descriptor();
  }
  std::memcpy(name_, kPrefix, sizeof kPrefix - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    randomLetters(name_ + sizeof kPrefix - 1, kNameLength - (sizeof kPrefix - 1));
    Descriptor file(::openat(directory, name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.isOpen()) {
      directory_ = directory;
      slot_ = slot;
      created_ = true;
      slots[slot].directory = directory;
      std::memcpy(slots[slot].name, name_, sizeof name_);
      slots[slot].state.store(kPublished);
      return file;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  slots[slot].state.store(kFree);
  errno = error;
  return Descriptor();
}

void TemporaryFile::keep() noexcept {
  created_ = false;
  if (slot_ >= 0) slots[slot_].state.store(kFree);
  slot_ = -1;
}

TemporaryFile::~TemporaryFile() {
  if (created_) ::unlinkat(directory_, name_, 0);
  if (slot_ >= 0) slots[slot_].state.store(kFree);
}

}  // namespace gemimg
