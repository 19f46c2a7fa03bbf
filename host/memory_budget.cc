// SPDX-License-Identifier: MIT
#include "host/memory_budget.h"

#include <sys/mman.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace gemimg {

// Counts mapped blocks against one total shared by threads: take() sleeps until a request fits,
// and release() lowers the total and wakes the sleepers. A move empties its source, so a mapping
// is given back once.
MemoryBudget::Block::Block(Block &&other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Block &MemoryBudget::Block::operator=(Block &&other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void MemoryBudget::Block::release() noexcept {
  if (budget_ == nullptr) return;
  ::munmap(data_, bytes_);
  {
    // Lowered only after the unmapping, so no waiter maps its block while this one still occupies
    // memory.
    const std::lock_guard<std::mutex> guard(budget_->lock_);
    budget_->taken_ -= bytes_;
  }
  // Waiters may want different sizes; waking just one could pick a request that still does not
  // fit.
  budget_->released_.notify_all();
  budget_ = nullptr;
  data_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::Block MemoryBudget::take(uint64_t bytes) {
  // More than the whole budget would wait for ever.
  if (bytes == 0 || bytes > limit_) throw std::invalid_argument("a block of " + std::to_string(bytes) + " bytes");
  std::unique_lock<std::mutex> guard(lock_);
  // taken_ never passes limit_, so this cannot wrap: with limit 100 and 70 taken, a request for 40
  // waits until taken_ is at most 60.
  released_.wait(guard, [&] { return limit_ - taken_ >= bytes; });
  void *data = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Thrown before taken_ grows, so a failed mapping costs the budget nothing.
  if (data == MAP_FAILED) throw std::bad_alloc();
  taken_ += bytes;
  Block block;
  block.budget_ = this;
  block.data_ = static_cast<uint8_t *>(data);
  block.bytes_ = static_cast<size_t>(bytes);
  return block;
}

}  // namespace gemimg
