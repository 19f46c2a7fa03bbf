// SPDX-License-Identifier: MIT
// An in-memory kernel for the fuzz harnesses: files are byte arrays, every
// buffer and handle is counted, and a misuse (a free of a block the kernel
// never gave out, a read from a closed handle) stops the run at once.
//
// Blocks come straight from malloc, exactly the size asked for and never
// cleared, so AddressSanitizer sees every overrun and valgrind's memcheck
// every byte that the module hands out without having written it.
#ifndef FUZZ_FUZZ_KERNEL_H
#define FUZZ_FUZZ_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"

namespace fuzzkernel {

// Stops the run with a message: the harness found a fault.
[[noreturn]] void fail(const char *what);

// Checks a condition of the harness; a false one is a fault.
inline void check(bool condition, const char *what) {
  if (!condition) fail(what);
}

// Forgets every file, fault and counter. Blocks and handles still live are
// not released: a harness checks liveBuffers() and openHandles() first.
void reset();

void putFile(const std::string &name, const uint8_t *bytes, size_t size);
// The bytes of a file, or null when there is none.
const std::vector<uint8_t> *file(const std::string &name);

// Every krnRead delivers at most this many bytes (0: no limit), as a pipe or
// a slow device would.
void setReadChunk(int32_t bytes);
// The nth krnAlloc (1 = the first after reset) returns null; 0 turns it off.
void failAllocAt(int nth);
// The nth krnOpen returns a negative handle; 0 turns it off.
void failOpenAt(int nth);
// The nth krnWrite (0 turns it off) reports `result` instead of its count:
// a negative result writes nothing, any other writes min(result, count) bytes.
void failWriteAt(int nth, int32_t result);
// Larger requests than this get null, as from a kernel short of memory.
constexpr int32_t kAllocLimit = 4 << 20;

// While one lives, the kernel's own calls neither count toward nor trigger
// the faults above (a host's infoService opening the file, for example).
class FaultsSuspended {
 public:
  FaultsSuspended();
  ~FaultsSuspended();
  FaultsSuspended(const FaultsSuspended &) = delete;
  FaultsSuspended &operator=(const FaultsSuspended &) = delete;
};

int liveBuffers();
int openHandles();
int allocCount();
int openCount();
int writeCount();
// Entries of each palette made since reset, in order.
const std::vector<std::vector<uint8_t>> &palettes();

// Reads every byte of a block in a way that depends on its value, so that
// memcheck reports a byte that nothing wrote.
void touch(const uint8_t *bytes, size_t size);

}  // namespace fuzzkernel

#endif
