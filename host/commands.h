// SPDX-License-Identifier: MIT
// The three commands. Each returns the exit status; Failure of one file is
// reported and counted, UsageError goes up to main.
#ifndef HOST_COMMANDS_H
#define HOST_COMMANDS_H

#include <string>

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

// Under --no-clobber: Skipped "TARGET: exists; kept (--no-clobber)" when
// something of that name exists.
void keepExisting(const Options &options, const std::string &target);

// Makes directory and every missing parent, as mkdir -p does. Failure
// "cannot create the directory DIRECTORY: <reason>".
void makeDirectories(const std::string &directory);

}  // namespace gemimg

#endif
