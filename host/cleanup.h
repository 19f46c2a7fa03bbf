// SPDX-License-Identifier: MIT
// Temporary files that must not outlive the program, also when it is
// interrupted: SIGINT, SIGTERM and SIGHUP remove every registered file and
// then end the program as the signal would have.
#ifndef HOST_CLEANUP_H
#define HOST_CLEANUP_H

#include <cstddef>
#include <string>

#include "host/descriptor.h"

namespace gemimg {

// Installs the signal handlers; once, before any thread starts.
void removeTemporariesOnSignals();

// A slot that the signal handler reads: claimed (with room for a path of
// the given length) before the file exists, so that nothing can fail
// between the file's creation and its registration.
class TemporaryRegistration {
 public:
  explicit TemporaryRegistration(size_t length);
  ~TemporaryRegistration();
  TemporaryRegistration(const TemporaryRegistration &) = delete;
  TemporaryRegistration &operator=(const TemporaryRegistration &) = delete;

  // Registers path (at most the length claimed) for removal on a signal.
  void publish(const char *path) noexcept;
  // The file is gone or renamed: nothing to remove on a signal any more.
  void withdraw() noexcept;

 private:
  int slot_ = -1;
};

// A temporary file, removed by its guard on every path out of the scope
// that created it (unless kept: renamed into place) and by a signal while
// it lives.
class TemporaryFile {
 public:
  // Claims the registration; creates nothing yet.
  explicit TemporaryFile(std::string pattern);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Creates the file from the pattern (ending in XXXXXX, as mkostemp takes
  // it), open for reading and writing; a closed Descriptor with errno set on
  // failure.
  Descriptor create();
  // The file's name once created.
  const std::string &path() const { return path_; }
  // The file has been renamed into place: nothing to remove.
  void keep() noexcept;

 private:
  std::string path_;
  bool created_ = false;
  TemporaryRegistration registration_;
};

}  // namespace gemimg

#endif
