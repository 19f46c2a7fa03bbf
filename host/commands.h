// SPDX-License-Identifier: MIT
// The three commands. Each returns the exit status; Failure of one file is
// reported and counted, UsageError goes up to main.
#ifndef HOST_COMMANDS_H
#define HOST_COMMANDS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/cli.h"

namespace gemimg {

int runInfo(const Options &options);
int runDecode(const Options &options);
int runEncode(const Options &options);

// Where the output of input goes: -o, --out-dir, or beside the input,
// with the extension replaced by extension ("-": standard output).
std::string outputPathFor(const Options &options, const std::string &input, const std::string &extension);

// Refuses two inputs that would write the same output.
void checkDistinctOutputs(const Options &options, const std::string &extension);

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

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  std::vector<Identity> files_;
};

// Under --no-clobber: Skipped "TARGET: exists; kept (--no-clobber)" when
// something of that name exists.
void keepExisting(const Options &options, const std::string &target);

// Makes directory and every missing parent, as mkdir -p does. Failure
// "cannot create the directory DIRECTORY: <reason>".
void makeDirectories(const std::string &directory);

}  // namespace gemimg

#endif
