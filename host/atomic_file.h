// SPDX-License-Identifier: MIT
// An output file that appears only complete: the work goes to a temporary
// file beside the target, which is published under the target's name on
// success and removed on every other path, so an existing file of that name
// survives a failed conversion untouched. Everything is done relative to a
// descriptor of the target's directory, opened once, so that a directory
// renamed or a link re-pointed meanwhile changes nothing.
#ifndef HOST_ATOMIC_FILE_H
#define HOST_ATOMIC_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/cleanup.h"
#include "host/descriptor.h"
#include "host/kernel_stream.h"

namespace gemimg {

// A path's directory and its last name, as dirname and basename split it
// ("." for a name without a directory).
std::string directoryOf(const std::string &path);
std::string baseName(const std::string &path);

// Reads the process's umask once, before any thread starts; created files
// get 0666 less it, like any file a program creates.
void rememberUmask();

// What becomes of a file that has the target's name already.
enum class Existing {
  Refuse,   // a name gemimg made up: Failure "TARGET: exists; --force replaces it, -n skips it"
  Skip,     // -n: Skipped "TARGET: exists; kept (--no-clobber)"
  Replace,  // a name the user gave (-o), as cp replaces: not a write-protected file nor a dangling link
  Force,    // --force: whatever file or link is there
};

class AtomicFile {
 public:
  // Looks at what has the target's name and creates the temporary at once,
  // so that an existing file that stays, or an unwritable directory, is
  // reported before any work: Failure "cannot create TARGET: <reason>",
  // Failure or Skipped as `existing` says. A file replaced keeps its
  // permissions; a symbolic link to a file is followed, so the file it
  // points to is replaced and the link stays. With `sync`, commit() also
  // flushes the file to the disk before it is published, and the directory
  // after, so that both survive a power failure, at a cost per file.
  AtomicFile(const std::string &target, Existing existing, bool sync = false);
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();

  const std::string &target() const { return target_; }
  // The temporary opened for writing by the host itself (decode).
  std::FILE *stream();
  // The name under which the filter module opens the temporary (encode): a
  // stream registered with the kernel on the host's own descriptor, so that
  // the module touches no path and a failure of its close is known here.
  const std::string &moduleFileName();
  // The temporary's descriptor, for what asks the file system about it.
  int descriptor() const;
  // Flushes (and syncs, when asked), closes and publishes the file: Failure
  // on any error, the close's included; Failure or Skipped as `existing`
  // says when a file of the target's name appeared meanwhile, which stays.
  void commit();

 private:
  struct StreamClose {
    void operator()(std::FILE *stream) const { std::fclose(stream); }
  };

  void lookAtTarget();
  void openDirectory(const std::string &path);
  void publish();
  void closeFile();

  std::string target_;  // as named, for messages
  Existing existing_;
  bool sync_ = false;
  bool replaces_ = false;  // an existing file is to be replaced
  mode_t mode_ = 0;        // the published file's
  // The destination's directory and its name there, target_'s links
  // resolved. Declared so that the stream is unregistered and the file
  // closed before the temporary is removed, and that before its directory
  // is closed.
  Descriptor directory_;
  std::string name_;
  std::unique_ptr<TemporaryFile> temporary_;
  Descriptor descriptor_;  // until stream() hands it to the stream
  std::unique_ptr<std::FILE, StreamClose> stream_;
  std::string moduleName_;
  KernelStream moduleStream_;
};

}  // namespace gemimg

#endif
