// SPDX-License-Identifier: MIT
// Names registered with the kernel for as long as a guard lives: a
// descriptor (krnRegisterStream), whose stream the module reads or writes
// when it opens the name, and a splice (krnRegisterSplice), a file that the
// module sees with some bytes of the host's in place of others.
#ifndef HOST_KERNEL_STREAM_H
#define HOST_KERNEL_STREAM_H

#include <cstdint>
#include <string>

#include "imgfilter/reference_kernel.h"

namespace gemimg {

class KernelStream {
 public:
  KernelStream() = default;
  KernelStream(const KernelStream &) = delete;
  KernelStream &operator=(const KernelStream &) = delete;
  ~KernelStream() {
    if (registered_) krnUnregisterStream(name_.c_str());
  }

  // Registers descriptor under name; false (krnLastError says why) when it
  // cannot. The descriptor must outlive the guard.
  bool registerAs(const std::string &name, int descriptor) {
    name_ = name;
    registered_ = krnRegisterStream(name_.c_str(), descriptor) == 0;
    return registered_;
  }
  bool isRegistered() const { return registered_; }
  // Ends the registration now: 0, or the error of a close of one of the
  // stream's handles that failed.
  int unregister() {
    if (!registered_) return 0;
    registered_ = false;
    return krnUnregisterStream(name_.c_str()) == 0 ? 0 : krnLastError();
  }

 private:
  std::string name_;
  bool registered_ = false;
};

class KernelSplice {
 public:
  KernelSplice() = default;
  KernelSplice(const KernelSplice &) = delete;
  KernelSplice &operator=(const KernelSplice &) = delete;
  ~KernelSplice() {
    if (registered_) krnUnregisterSplice(name_.c_str());
  }

  // Registers name as source with its bytes [offset, offset + replacedCount)
  // replaced by the count bytes given (copied); false (krnLastError says
  // why) when it cannot.
  bool registerAs(const std::string &name, const std::string &source, int32_t offset, int32_t replacedCount,
                  const uint8_t *bytes, int32_t count) {
    name_ = name;
    registered_ = krnRegisterSplice(name_.c_str(), source.c_str(), offset, replacedCount, bytes, count) == 0;
    return registered_;
  }

 private:
  std::string name_;
  bool registered_ = false;
};

}  // namespace gemimg

#endif
