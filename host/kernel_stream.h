// SPDX-License-Identifier: MIT
// A descriptor registered with the kernel under a name (krnRegisterStream),
// for as long as the guard lives: the module opens the name and reads or
// writes the stream.
#ifndef HOST_KERNEL_STREAM_H
#define HOST_KERNEL_STREAM_H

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

 private:
  std::string name_;
  bool registered_ = false;
};

}  // namespace gemimg

#endif
