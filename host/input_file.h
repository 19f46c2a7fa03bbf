// An input named on the command line. "-" is standard input. Standard input
// and a named pipe can be read only once, as the bytes come, so the module,
// which opens its input by name twice (to describe it, then to read it),
// reads them through a stream registered with the kernel, which replays the
// first bytes to the second open: nothing is copied aside, and nothing waits
// for the producer to finish. The readers of encode open a file by name,
// so for them (InputFile::Use::ByName) a stream is still copied to a
// temporary file first.
#ifndef HOST_INPUT_FILE_H
#define HOST_INPUT_FILE_H

#include <memory>
#include <string>

#include "host/cleanup.h"
#include "host/descriptor.h"
#include "host/kernel_stream.h"

namespace gemimg {

class InputFile {
 public:
  enum class Use { ThroughKernel, ByName };

  // Failure "NAME: <reason>" when the input cannot be opened or copied.
  explicit InputFile(const std::string &argument, Use use = Use::ThroughKernel);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // The name to open: a file, or the name of a registered stream.
  const std::string &path() const { return path_; }
  // The name for messages: the argument, or "standard input".
  const std::string &displayName() const { return displayName_; }
  // True for a stream that arrives as it is written.
  bool isStream() const { return stream_.isRegistered(); }

 private:
  void copyToTemporary(int source);

  std::string path_;
  std::string displayName_;
  // Declared so that the stream is unregistered before its pipe is closed.
  Descriptor pipe_;  // a named pipe opened here
  KernelStream stream_;
  std::unique_ptr<TemporaryFile> temporary_;  // the copy, for Use::ByName
};

}  // namespace gemimg

#endif
