#include "host/cleanup.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace gemimg {
namespace {

// Fixed slots, so that the handler reads only memory that is never freed:
// a path is written while its slot is claimed, then published.
constexpr int kSlots = 2 * 1024 + 16;
enum SlotState : int { kFree, kClaimed, kPublished };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
// constinit: the slots are zero in the image (.bss), not written one by one at
// start-up, which touched all of their pages, 8 MiB, on every run.
constinit Slot slots[kSlots];

extern "C" void onSignal(int signal) {
  for (Slot &slot : slots) {
    if (slot.state.load() == kPublished) ::unlink(slot.path);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void removeTemporariesOnSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onSignal);
}

TemporaryRegistration::TemporaryRegistration(const std::string &path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kClaimed)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].state.store(kPublished);
      slot_ = i;
      return;
    }
  }
}

TemporaryRegistration::~TemporaryRegistration() {
  if (slot_ >= 0) slots[slot_].state.store(kFree);
}

}  // namespace gemimg
