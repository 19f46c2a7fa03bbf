// SPDX-License-Identifier: MIT
// An output file that appears only complete: the work goes to a temporary
// file beside the target, which is renamed over the target on success and
// removed on every other path, so an existing file of that name survives a
// failed conversion untouched.
#ifndef HOST_ATOMIC_FILE_H
#define HOST_ATOMIC_FILE_H

#include <cstdio>
#include <memory>
#include <string>

#include "host/cleanup.h"

namespace gemimg {

// Reads the process's umask once, before any thread starts; created files
// get 0666 less it, like any file a program creates.
void rememberUmask();

class AtomicFile {
 public:
  // Creates the temporary at once, so that an unwritable directory is
  // reported before any work: Failure "cannot create TARGET: <reason>".
  // An existing target keeps its permissions; a symbolic link is followed,
  // so the file it points to is replaced and the link stays.
  // With `sync`, commit() also flushes the file to the disk before the
  // rename, so that it survives a power failure, at a cost per file.
  explicit AtomicFile(const std::string &target, bool sync = false);
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  const std::string &temporaryPath() const { return temporary_->path(); }
  const std::string &target() const { return target_; }
  // The temporary opened for writing by the host itself (decode).
  std::FILE *stream();
  // Flushes (and syncs, when asked) and renames into place. Failure on any error.
  void commit();

 private:
  struct StreamClose {
    void operator()(std::FILE *stream) const { std::fclose(stream); }
  };

  void syncDirectory() const;

  std::string target_;       // as named, for messages
  std::string destination_;  // the file renamed over: target_, links resolved
  bool sync_ = false;
  // Declared so that the stream (or else the descriptor) is closed before
  // the temporary is removed.
  std::unique_ptr<TemporaryFile> temporary_;
  Descriptor descriptor_;  // until stream() hands it to the stream
  std::unique_ptr<std::FILE, StreamClose> stream_;
};

}  // namespace gemimg

#endif
