// SPDX-License-Identifier: MIT
// The kernel's registries (streams, splices) need nothing of the C++
// runtime: a C host that links the kernel then loads no libstdc++ at its
// start. Locks are the platform's own and memory comes from the C allocator.
#ifndef IMGKERNEL_LOCK_H
#define IMGKERNEL_LOCK_H

#include <cstdlib>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace imgkernel {

// The platform's lock. A registry's lock is set up before the program
// starts; a lock in an allocated block is set up by init() and torn down by
// destroy(), by the code that allocates and frees the block.
#if defined(_WIN32)
struct Lock {
  SRWLOCK lock = SRWLOCK_INIT;
  int init() {
    InitializeSRWLock(&lock);
    return 0;
  }
  void destroy() {}
  void acquire() { AcquireSRWLockExclusive(&lock); }
  void release() { ReleaseSRWLockExclusive(&lock); }
};
#else
struct Lock {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  int init() { return pthread_mutex_init(&mutex, nullptr); }
  void destroy() { pthread_mutex_destroy(&mutex); }
  void acquire() { pthread_mutex_lock(&mutex); }
  void release() { pthread_mutex_unlock(&mutex); }
};
#endif

// Holds a lock for the rest of its scope.
class Locked {
 public:
  explicit Locked(Lock &lock) : lock_(lock) { lock_.acquire(); }
  ~Locked() { lock_.release(); }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  Lock &lock_;
};

// A zeroed block from the C allocator, with extra bytes after the T, freed
// with the guard unless released.
struct FreeBlock {
  void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T, FreeBlock>;
template <typename T>
Block<T> allocate(size_t extraBytes = 0) {
  return Block<T>(static_cast<T *>(std::calloc(1, sizeof(T) + extraBytes)));
}

}  // namespace imgkernel

#endif
