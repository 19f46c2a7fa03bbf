// SPDX-License-Identifier: MIT
#include "host/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/commands.h"
#include "host/failure.h"
#include "imgfilter/reference_kernel.h"

namespace gemimg {
namespace {

// The kernel's name for standard input; a user who names /dev/stdin means
// the same stream.
constexpr const char *kStandardInputName = "/dev/stdin";

// stdio's default of 4 KiB made a read() call per 4 KiB of picture. A read
// of a pipe still returns what has come, so rows go on as they arrive.
constexpr size_t kInputBufferBytes = size_t{64} * 1024;

}  // namespace

std::string inputName(const std::string &argument) { return argument == "-" ? "standard input" : argument; }

InputFiles::InputFiles(const std::vector<std::string> &arguments) {
  for (const std::string &argument : arguments) {
    struct stat status {};
    const bool known = argument == "-" ? ::fstat(STDIN_FILENO, &status) == 0 : ::stat(argument.c_str(), &status) == 0;
    if (known) {
      files_.push_back({status.st_dev, status.st_ino, inputName(argument)});
    }
  }
}

const std::string *InputFiles::inputAt(const std::string &target) const {
  // A descriptor is written through, not replaced, as standard output is.
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0 || outputDescriptor(target) >= 0) return nullptr;
  for (const Identity &file : files_) {
    if (file.device == status.st_dev && file.inode == status.st_ino) return &file.name;
  }
  return nullptr;
}

bool InputFiles::isInput(const std::string &target) const { return inputAt(target) != nullptr; }

void InputFiles::refuseAsOutput(const std::string &subject, const std::string &target) const {
  if (const std::string *input = inputAt(target)) {
    throw Failure(subject, "the output " + target + " is the input file " + *input +
                               "; name another output with -o or --out-dir");
  }
}

// glibc takes a size only with a buffer. Left uncleared: a small file
// touches only the pages it fills.
void InputFile::bufferInput() {
  buffer_.reset(new char[kInputBufferBytes]);
  std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kInputBufferBytes);
}

InputFile::InputFile(const std::string &argument, Use use) : path_(argument), displayName_(argument) {
  int source = STDIN_FILENO;
  if (argument == "-") {
    displayName_ = "standard input";
    path_ = kStandardInputName;
  } else {
    // A pipe given by name ("<(...)") can be read only once as well. (Devices
    // are read as files: /dev/zero would never end.)
    struct stat status {};
    if (::stat(argument.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
      if (use == Use::AsStream) {
        file_ = openForReading(argument, displayName_);
        bufferInput();
      }
      return;
    }
    pipe_ = Descriptor(::open(argument.c_str(), O_RDONLY | O_CLOEXEC));
    if (!pipe_.isOpen()) throw Failure(displayName_, "cannot open: " + systemErrorText(errno));
    source = pipe_.get();
  }
  if (use == Use::AsStream) {
    // Standard input is read through a copy of its descriptor, so that
    // closing the stream leaves descriptor 0 as it was.
    Descriptor own(argument == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : pipe_.release());
    if (!own.isOpen()) throw Failure(displayName_, "cannot open: " + systemErrorText(errno));
    file_.reset(::fdopen(own.get(), "rb"));
    if (!file_) throw Failure(displayName_, "cannot open: " + systemErrorText(errno));
    own.release();
    bufferInput();
    return;
  }
  if (!stream_.registerAs(path_, source)) {
    throw Failure(displayName_, krnLastError() == EEXIST ? "named twice; a stream can be read only once"
                                                         : "cannot read: " + systemErrorText(krnLastError()));
  }
}

InputFile::~InputFile() = default;

}  // namespace gemimg
