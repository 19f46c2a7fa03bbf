// SPDX-License-Identifier: MIT
// An input named on the command line. "-" is standard input. Standard input
// and a named pipe can be read only once, as the bytes come, and nothing of
// them is copied aside, so nothing waits for the producer to finish and no
// temporary directory is needed. The module, which opens its input by name
// twice (to describe it, then to read it), reads them through a stream
// registered with the kernel, which replays the first bytes to the second
// open (Use::ThroughKernel). The readers of encode read the open stream
// itself, from its start, and never seek (Use::AsStream).
#ifndef HOST_INPUT_FILE_H
#define HOST_INPUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/descriptor.h"
#include "host/kernel_stream.h"
#include "host/raster.h"

namespace gemimg {

// An input's name for messages: the argument, or "standard input" for "-".
std::string inputName(const std::string &argument);

// The files named as inputs ("-": whatever standard input is), known by
// device and inode, so that no output replaces one of them: not under
// another name, nor through a symbolic or a hard link.
class InputFiles {
 public:
  explicit InputFiles(const std::vector<std::string> &arguments);
  // Failure "SUBJECT: the output TARGET is the input file INPUT; ..." when
  // target, its links followed, is one of the inputs.
  void refuseAsOutput(const std::string &subject, const std::string &target) const;
  // True when target, its links followed, is one of the inputs.
  bool isInput(const std::string &target) const;

 private:
  const std::string *inputAt(const std::string &target) const;

  struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  std::vector<Identity> files_;
};

class InputFile {
 public:
  enum class Use { ThroughKernel, AsStream };

  // Failure "NAME: <reason>" when the input cannot be opened.
  explicit InputFile(const std::string &argument, Use use = Use::ThroughKernel);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // The name to open: a file, or the name of a registered stream.
  const std::string &path() const { return path_; }
  // The name for messages: the argument, or "standard input".
  const std::string &displayName() const { return displayName_; }
  // True for a stream registered with the kernel.
  bool isStream() const { return stream_.isRegistered(); }
  // For Use::AsStream: the input, open at its first byte, owned here.
  std::FILE *file() const { return file_.get(); }

 private:
  // Gives file_ a larger buffer than stdio's own; before any read.
  void bufferInput();

  std::string path_;
  std::string displayName_;
  // Declared so that the stream is unregistered before its pipe is closed.
  Descriptor pipe_;  // a named pipe opened here
  KernelStream stream_;
  // file_'s buffer, declared first so that it outlives the stream.
  std::unique_ptr<char[]> buffer_;
  OwnedFile file_;  // for Use::AsStream
};

}  // namespace gemimg

#endif
