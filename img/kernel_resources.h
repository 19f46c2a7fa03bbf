// SPDX-License-Identifier: MIT
// Guards for what the codec takes from the kernel: every buffer from
// krnAlloc and every handle from krnOpen is released by its guard on every
// path out of the scope that acquired it. Nothing the host owns goes in one.
#ifndef IMG_KERNEL_RESOURCES_H
#define IMG_KERNEL_RESOURCES_H

#include <cstdint>

#include "imgfilter/kernel.h"

namespace img {

// A block from krnAlloc, freed when the guard goes.
class KernelBuffer {
 public:
  KernelBuffer() = default;
  // A null guard when size is not positive or the kernel has no memory.
  static KernelBuffer allocate(int32_t size) {
    KernelBuffer buffer;
    if (size > 0) buffer.data_ = static_cast<uint8_t *>(krnAlloc(size));
    return buffer;
  }
  KernelBuffer(KernelBuffer &&other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  KernelBuffer &operator=(KernelBuffer &&other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  KernelBuffer(const KernelBuffer &) = delete;
  KernelBuffer &operator=(const KernelBuffer &) = delete;
  ~KernelBuffer() { release(); }

  uint8_t *get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void release() {
    if (data_ != nullptr) krnFree(data_);
    data_ = nullptr;
  }
  uint8_t *data_ = nullptr;
};

// A handle from krnOpen, closed when the guard goes. A negative handle is a
// failed open and owns nothing.
class KernelFile {
 public:
  static KernelFile open(const char *fileName, int32_t flags, int32_t permission) {
    return KernelFile(krnOpen(fileName, flags, permission));
  }
  KernelFile(KernelFile &&other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  KernelFile &operator=(KernelFile &&) = delete;
  KernelFile(const KernelFile &) = delete;
  KernelFile &operator=(const KernelFile &) = delete;
  ~KernelFile() {
    if (handle_ >= 0) krnClose(handle_);
  }

  int32_t handle() const { return handle_; }
  bool isOpen() const { return handle_ >= 0; }

 private:
  explicit KernelFile(int32_t handle) : handle_(handle) {}
  int32_t handle_;
};

}  // namespace img

#endif
