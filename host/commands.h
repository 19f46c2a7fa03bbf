// SPDX-License-Identifier: MIT
// The three commands. Each returns the exit status; Failure of one file is
// reported and counted, UsageError goes up to main.
#ifndef HOST_COMMANDS_H
#define HOST_COMMANDS_H

#include <string>

#include "host/atomic_file.h"
#include "host/cli.h"

namespace gemimg {

int runInfo(const Options &options);
int runDecode(const Options &options);
int runEncode(const Options &options);

// Where the output of input goes: -o, --out-dir, or beside the input,
// with the extension replaced by extension ("-": standard output).
std::string outputPathFor(const Options &options, const std::string &input, const std::string &extension);

// Refuses two inputs that would write the same output, whatever its
// spelling: outputs are compared by their directory (its device and inode)
// and their name in it, and an existing output by its own device and inode.
void checkDistinctOutputs(const Options &options, const std::string &extension);

// What the options make of a file that has an output's name already: -n
// keeps it, --force replaces it; else a name given with -o replaces it as
// cp does, and a name made from the input's does not.
Existing existingOutputs(const Options &options);

// The descriptor of gemimg's own that an output name denotes ("-", and the
// names of descriptors: /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, and links to them), or -1 for a name of a file. Such an
// output is written through the descriptor, never replaced.
int outputDescriptor(const std::string &name);

// Makes directory and every missing parent, as mkdir -p does. Failure
// "cannot create the directory DIRECTORY: <reason>".
void makeDirectories(const std::string &directory);

}  // namespace gemimg

#endif
