// SPDX-License-Identifier: MIT
// The memory that gemimg may take for pictures it has to hold whole (an
// interlaced PNG comes pass by pass, so its first row is known only at the
// end). One budget serves the whole program: the files converted at once
// share it, so that a batch on many threads stays within it too.
#ifndef HOST_MEMORY_BUDGET_H
#define HOST_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "imgfilter/text.h"

namespace gemimg {

// The budget when --max-memory is not given.
constexpr uint64_t kDefaultMemoryBudget = IMGFILTER_DEFAULT_MEMORY_BUDGET;

class MemoryBudget {
 public:
  // Memory of the budget, zero-filled, mapped from the system and given
  // back to it (and to the budget) when the block goes. A heap would keep a
  // large block that a thread had freed, and the budget would then bound
  // nothing.
  class Block {
   public:
    Block() = default;
    Block(Block &&other) noexcept;
    Block &operator=(Block &&other) noexcept;
    ~Block() { release(); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    uint8_t *data() const { return data_; }

   private:
    friend class MemoryBudget;
    void release() noexcept;

    MemoryBudget *budget_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
  };

  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget &) = delete;
  MemoryBudget &operator=(const MemoryBudget &) = delete;

  uint64_t limit() const { return limit_; }

  // A block of bytes (at least 1, at most limit(): a caller refuses a larger
  // need itself, in words of its own; std::invalid_argument otherwise). Waits while the blocks of other
  // threads leave too little of the budget; a thread holds one block at a
  // time, so their holders go on and the wait ends. std::bad_alloc when the
  // system has not the memory.
  Block take(uint64_t bytes);

 private:
  const uint64_t limit_;
  std::mutex lock_;
  std::condition_variable released_;
  uint64_t taken_ = 0;  // under lock_
};

}  // namespace gemimg

#endif
