// SPDX-License-Identifier: MIT
// A kernel for benchmarks: the krn services over files held in memory, with
// the bytes the module has allocated counted, so that a benchmark measures
// the codec and not a file system, and can report what a load keeps live.
//
// Single-threaded: the benchmarks call the module from one thread.
#ifndef BENCH_MEMORY_KERNEL_H
#define BENCH_MEMORY_KERNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"

namespace memkernel {

// Stores a file under name, replacing one of that name.
void putFile(const std::string &name, std::vector<uint8_t> bytes);
// The bytes of a file; empty when there is none.
const std::vector<uint8_t> &fileBytes(const std::string &name);

// Bytes allocated through krnAlloc and not yet freed.
int64_t liveBytes();
// The most bytes live at once since the last resetPeak().
int64_t peakBytes();
void resetPeak();

}  // namespace memkernel

#endif
