// SPDX-License-Identifier: MIT
#include "host/cleanup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#include "host/batch.h"

namespace gemimg {
namespace {

// Fixed slots, so that the handler reads only memory that is never freed
// while it may read it: a path is copied while its slot is claimed, then
// published. A slot's buffer only grows; a buffer outgrown is left
// allocated, since a handler may be reading it.
constexpr int kSlots = kMaxJobs + 16;
enum SlotState : int { kFree, kClaimed, kPublished };
struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<char *> path{nullptr};
  size_t capacity = 0;  // of path, changed only while claimed
};
// constinit: the slots are zero in the image (.bss), not written one by one
// at start-up, which would touch all of their pages on every run.
constinit Slot slots[kSlots];

extern "C" void onSignal(int signal) {
  for (Slot &slot : slots) {
    if (slot.state.load() == kPublished) ::unlink(slot.path.load());
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void removeTemporariesOnSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, onSignal);
}

TemporaryRegistration::TemporaryRegistration(size_t length) {
  for (int i = 0; i < kSlots; ++i) {
    Slot &slot = slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed)) continue;
    if (slot.capacity < length + 1) {
      // At least a typical path, so that the buffer is rarely outgrown.
      const size_t capacity = std::max<size_t>(length + 1, 256);
      try {
        slot.path.store(new char[capacity]);  // NOLINT(cppcoreguidelines-owning-memory)
      } catch (...) {
        slot.state.store(kFree);
        throw;
      }
      slot.capacity = capacity;
    }
    slot_ = i;
    return;
  }
}

void TemporaryRegistration::publish(const char *path) noexcept {
  if (slot_ < 0) return;
  Slot &slot = slots[slot_];
  const size_t length = std::strlen(path);
  if (length + 1 > slot.capacity) return;
  std::memcpy(slot.path.load(), path, length + 1);
  slot.state.store(kPublished);
}

void TemporaryRegistration::withdraw() noexcept {
  if (slot_ >= 0) slots[slot_].state.store(kClaimed);
}

TemporaryRegistration::~TemporaryRegistration() {
  if (slot_ >= 0) slots[slot_].state.store(kFree);
}

TemporaryFile::TemporaryFile(std::string pattern) : path_(std::move(pattern)), registration_(path_.size()) {}

Descriptor TemporaryFile::create() {
  Descriptor descriptor(::mkostemp(path_.data(), O_CLOEXEC));
  if (descriptor.isOpen()) {
    created_ = true;
    registration_.publish(path_.c_str());
  }
  return descriptor;
}

void TemporaryFile::keep() noexcept {
  created_ = false;
  registration_.withdraw();
}

TemporaryFile::~TemporaryFile() {
  if (created_) ::unlink(path_.c_str());
}

}  // namespace gemimg
