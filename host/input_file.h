// An input named on the command line. "-" is standard input, copied to a
// temporary file first, and so is a named pipe or device: the module opens
// its input by name, twice (once to describe it, once to read it).
#ifndef HOST_INPUT_FILE_H
#define HOST_INPUT_FILE_H

#include <memory>
#include <string>

#include "host/cleanup.h"

namespace gemimg {

class InputFile {
 public:
  // Failure "NAME: <reason>" when the copy fails.
  explicit InputFile(const std::string &argument);
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // The name to open.
  const std::string &path() const { return path_; }
  // The name for messages: the argument, or "standard input".
  const std::string &displayName() const { return displayName_; }

 private:
  void copyToTemporary(int source);

  std::string path_;
  std::string displayName_;
  std::string temporary_;
  std::unique_ptr<TemporaryRegistration> registration_;
};

}  // namespace gemimg

#endif
