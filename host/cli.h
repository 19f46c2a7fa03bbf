// SPDX-License-Identifier: MIT
// The command line: gemimg COMMAND [OPTIONS] FILE...
#ifndef HOST_CLI_H
#define HOST_CLI_H

#include <string>
#include <vector>

#include "host/convert.h"
#include "host/memory_budget.h"
#include "host/raster.h"

namespace gemimg {

enum class Command { None, Info, Decode, Encode };

struct Options {
  Command command = Command::None;
  bool help = false;
  bool version = false;
  std::vector<std::string> inputs;
  std::string output;      // -o; "-" is standard output
  std::string outDir;      // --out-dir
  std::string format;      // --format: png, pbm, ppm or pnm; empty: from the output's name
  std::string modulePath;  // --module, else GEMIMG_MODULE
  bool json = false;
  bool partial = false;  // --partial: a damaged file's rows kept, the rest white
  bool thresholdGiven = false;
  Reduction reduction;
  bool invert = false;
  PixelSize pixelSize;     // --dpi, in micrometres; 0 x 0: the input's
  bool sync = false;       // --sync: each output flushed to the disk before it is renamed into place
  bool noClobber = false;  // -n: an existing output is kept, and its input counted as skipped
  bool force = false;      // -f: an existing output is replaced, even one that -o would not replace
  bool quiet = false;      // -q: no progress line and no summary
  unsigned jobs = 0;       // 0: one a core
  // --max-memory: the bytes that pictures held whole may take at once.
  uint64_t maxMemory = kDefaultMemoryBudget;
};

// Parses argv; throws UsageError for anything it cannot make sense of.
// One table of options drives this parser and the help text.
Options parseCommandLine(int argc, char **argv);

// The help text of a command (Command::None: the program's).
std::string helpText(Command command);

}  // namespace gemimg

#endif
