// SPDX-License-Identifier: MIT
// A kernel for tests: in-memory files, a log of every call with its
// arguments, counts of live buffers and open handles, and faults injected
// into the Nth call of a service.
#ifndef TESTS_TEST_KERNEL_H
#define TESTS_TEST_KERNEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"

namespace testkernel {

enum class Service { Open, Seek, Read, Write, Close, Alloc, Free, InitBitmap, CreatePalette, Any };

const char *serviceName(Service service);

struct Call {
  Service service;
  std::vector<int64_t> args;   // the integer arguments, in order
  std::string text;            // krnOpen: the file name
  std::vector<uint8_t> bytes;  // krnWrite: the bytes written; krnCreatePalette: the entries
  int64_t result = 0;          // what the service returned (pointers as integers)
};

// What an injected fault makes the service do instead of its work:
// krnAlloc and krnCreatePalette return null; krnOpen returns `result`;
// krnRead and krnWrite return `result` when it is negative, and otherwise
// move min(result, count) bytes and report `result`; the rest return `result`.
struct Fault {
  Service service;  // Service::Any counts every call
  int nth;          // 1 = the first such call after reset()
  int32_t result = -1;
};

// Resets the whole kernel: files, log, counters and faults.
void reset();

void putFile(const std::string &name, const std::vector<uint8_t> &bytes);
bool hasFile(const std::string &name);
std::vector<uint8_t> fileBytes(const std::string &name);

void injectFault(const Fault &fault);

const std::vector<Call> &calls();
// The services of the log, in order.
std::vector<Service> serviceSequence();
// Calls of one service, in order.
std::vector<Call> callsOf(Service service);
int liveBuffers();
int openHandles();
// Calls made so far, of every service.
int callCount();

}  // namespace testkernel

#endif
