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
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  const std::string &temporaryPath() const { return temporary_; }
  const std::string &target() const { return target_; }
  // The temporary opened for writing by the host itself (decode).
  std::FILE *stream();
  // Flushes (and syncs, when asked) and renames into place. Failure on any error.
  void commit();

 private:
  void syncDirectory() const;

  std::string target_;       // as named, for messages
  std::string destination_;  // the file renamed over: target_, links resolved
  std::string temporary_;
  int descriptor_ = -1;
  std::FILE *stream_ = nullptr;
  bool committed_ = false;
  bool sync_ = false;
  std::unique_ptr<TemporaryRegistration> registration_;
};

}  // namespace gemimg

#endif
