// SPDX-License-Identifier: MIT
// Temporary files that must not outlive the program, also when a signal
// ends it: every signal whose default action ends the process removes every
// registered file and then ends the program as the signal would have. The
// handlers are installed before the first temporary is made; a signal
// ignored when the program starts (nohup, a background job's SIGINT) stays
// ignored, as it does for gzip.
#ifndef HOST_CLEANUP_H
#define HOST_CLEANUP_H

#include <signal.h>

#include <cstddef>
#include <string>

#include "host/descriptor.h"

namespace gemimg {

// While it lives, what this thread does to its temporaries (makes one,
// renames one into place) is one step for the signal handler: the signals
// that end the program are blocked on the thread, and a handler running on
// another thread waits for the guard's end before it removes anything. Once
// a signal is ending the program, the constructor waits for that end
// instead, so that nothing is made or reported after it.
class TemporaryChange {
 public:
  TemporaryChange();
  ~TemporaryChange();
  TemporaryChange(const TemporaryChange &) = delete;
  TemporaryChange &operator=(const TemporaryChange &) = delete;

 private:
  sigset_t saved_{};
};

// A temporary file in a directory given by its descriptor, under a hidden
// name of fixed length (so that any name the directory takes can be its
// target's), removed by its guard on every path out of the scope that
// created it (unless kept: renamed into place) and by a signal while it
// lives. The file is created and registered for removal with those signals
// blocked, and none is created once a signal has begun to end the program.
class TemporaryFile {
 public:
  // ".gemimg-" and ten letters or digits.
  static constexpr size_t kNameLength = 18;

  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Creates the file in directory (which must stay open while the file is
  // this guard's), mode 0600, open for reading and writing; a closed
  // Descriptor with errno set on failure.
  Descriptor create(int directory);
  // The file's name in its directory, once created.
  const char *name() const { return name_; }
  // The file has been renamed into place: nothing to remove.
  void keep() noexcept;

 private:
  int directory_ = -1;
  int slot_ = -1;
  bool created_ = false;
  char name_[kNameLength + 1] = {};
};

}  // namespace gemimg

#endif
