// SPDX-License-Identifier: MIT
// What the kernel contract test needs of each kernel it is built against:
// a way to make a file that krnOpen reads. One file of tests/contract/ a
// kernel.
#ifndef TESTS_KERNEL_CONTRACT_H
#define TESTS_KERNEL_CONTRACT_H

#include <cstdint>
#include <string>
#include <vector>

namespace contract {

// The name of a file holding bytes that krnOpen opens for reading.
std::string readableFile(const std::vector<uint8_t> &bytes);
// A name that krnOpen cannot open for reading.
std::string missingFile();
// True for a kernel that stops the run when its caller misuses it (the
// fuzzers' kernel does, to find the module's faults): the cases of misuse
// are not run against it.
bool misuseStopsTheRun();

}  // namespace contract

#endif
