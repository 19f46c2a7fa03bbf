// SPDX-License-Identifier: MIT
// A file descriptor of the host's own, closed by its guard on every path
// out of the scope that opened it.
#ifndef HOST_DESCRIPTOR_H
#define HOST_DESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace gemimg {

class Descriptor {
 public:
  // Takes descriptor over; a negative one (a failed open) owns nothing.
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  Descriptor(Descriptor &&other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor &operator=(Descriptor &&other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { reset(); }

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(descriptor_, -1); }
  // Closes it now; returns close's result (0 for nothing to close).
  int close() {
    const int descriptor = release();
    return descriptor < 0 ? 0 : ::close(descriptor);
  }

 private:
  void reset() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }
  int descriptor_;
};

}  // namespace gemimg

#endif
