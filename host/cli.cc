#include "host/cli.h"

#include <cstdlib>
#include <cstring>

#include "host/cleanup.h"
#include "host/failure.h"
#include "host/module.h"

namespace gemimg {
namespace {

Command commandNamed(const std::string &name) {
  if (name == "info") return Command::Info;
  if (name == "decode") return Command::Decode;
  if (name == "encode") return Command::Encode;
  throw UsageError("unknown command '" + name + "'; the commands are info, decode and encode");
}

long number(const std::string &option, const std::string &text, long low, long high) {
  char *end = nullptr;
  errno = 0;
  const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

void requireCommand(const Options &options, Command command, const std::string &option) {
  if (options.command != command) {
    const char *name = command == Command::Info ? "info" : command == Command::Decode ? "decode" : "encode";
    throw UsageError(option + " is an option of " + name + " only");
  }
}

}  // namespace

Options parseCommandLine(int argc, char **argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      if (options.command == Command::None && !optionsEnded) {
        options.command = commandNamed(argument);
      } else {
        options.inputs.push_back(argument);
      }
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      if (options.command == Command::None && i + 1 < argc) options.command = commandNamed(argv[++i]);
      continue;
    }
    // --name=value and -jN as well as separate values.
    std::string value;
    bool hasValue = false;
    if (argument.rfind("--", 0) == 0) {
      const size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
        argument.resize(equals);
        hasValue = true;
      }
    } else if (argument.size() > 2) {
      value = argument.substr(2);
      argument.resize(2);
      hasValue = true;
    }
    auto takeValue = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= argc) throw UsageError(argument + " needs a value");
      return argv[++i];
    };
    auto noValue = [&] {
      if (hasValue) throw UsageError(argument + " takes no value");
    };
    if (argument == "-h" || argument == "--help") {
      noValue();
      options.help = true;
    } else if (argument == "--version") {
      noValue();
      options.version = true;
    } else if (argument == "--module") {
      options.modulePath = takeValue();
      if (options.modulePath.empty()) throw UsageError("--module needs a file name");
    } else if (argument == "-o" || argument == "--output") {
      options.output = takeValue();
      if (options.output.empty()) throw UsageError(argument + " needs a file name");
    } else if (argument == "--out-dir") {
      options.outDir = takeValue();
      if (options.outDir.empty()) throw UsageError("--out-dir needs a directory");
    } else if (argument == "-j" || argument == "--jobs") {
      options.jobs = static_cast<unsigned>(number(argument, takeValue(), 1, kMaxJobs));
    } else if (argument == "--json") {
      noValue();
      requireCommand(options, Command::Info, argument);
      options.json = true;
    } else if (argument == "--format") {
      requireCommand(options, Command::Decode, argument);
      options.format = takeValue();
      if (options.format != "png" && options.format != "pbm" && options.format != "ppm" &&
          options.format != "pnm") {
        throw UsageError("--format is png, pbm, ppm or pnm, not '" + options.format + "'");
      }
    } else if (argument == "--threshold") {
      requireCommand(options, Command::Encode, argument);
      options.reduction.threshold = static_cast<int>(number(argument, takeValue(), 0, 255));
      options.thresholdGiven = true;
    } else if (argument == "--dither") {
      noValue();
      requireCommand(options, Command::Encode, argument);
      options.reduction.dither = true;
    } else if (argument == "--sync") {
      noValue();
      if (options.command == Command::Info) throw UsageError("--sync is for decode and encode");
      options.sync = true;
    } else if (argument == "--invert") {
      noValue();
      requireCommand(options, Command::Encode, argument);
      options.invert = true;
    } else {
      throw UsageError("unknown option " + argument);
    }
  }
  if (options.help || options.version) return options;
  if (options.command == Command::None) throw UsageError("no command given");
  if (options.modulePath.empty()) {
    if (const char *fromEnvironment = std::getenv("GEMIMG_MODULE")) options.modulePath = fromEnvironment;
  }
  if (options.inputs.empty()) throw UsageError("no input file given");
  if (options.thresholdGiven && options.reduction.dither) {
    throw UsageError("--threshold and --dither exclude each other");
  }
  if (options.command != Command::Info) {
    if (!options.output.empty() && !options.outDir.empty()) {
      throw UsageError("-o and --out-dir exclude each other");
    }
    if (!options.output.empty() && options.inputs.size() > 1) {
      throw UsageError("-o names one output; use --out-dir DIR for several inputs");
    }
  } else if (!options.output.empty() || !options.outDir.empty()) {
    throw UsageError("info writes no files; -o and --out-dir are for decode and encode");
  }
  return options;
}

std::string helpText(Command command) {
  switch (command) {
    case Command::Info:
      return "Usage: gemimg info FILE... [--json]\n"
             "\n"
             "Describes GEM IMG files, one line a file: name, width x height, planes,\n"
             "compression and the size of the picture uncompressed.\n"
             "\n"
             "  --json         one JSON object a line instead\n"
             "  --module PATH  the filter module to use\n"
             "\n"
             "A file that is not a GEM IMG file gets a reason on standard error, the\n"
             "others are still described, and the exit status is 1.\n";
    case Command::Decode:
      return "Usage: gemimg decode IN.img [-o OUT] [--format png|pbm|ppm|pnm]\n"
             "       gemimg decode IN.img... --out-dir DIR [-j N]\n"
             "\n"
             "Converts GEM IMG pictures to PNG, PBM or PPM. One-plane pictures become\n"
             "1-bit greyscale PNG or PBM, sixteen-colour ones 4-bit palette PNG or PPM.\n"
             "\n"
             "  -o OUT         the output file; '-' writes PNM (or --format png) to\n"
             "                 standard output. Default: IN with the new extension\n"
             "  --format F     png, pbm, ppm, or pnm (PBM or PPM as the picture needs);\n"
             "                 default: from OUT's extension, else png (pnm for '-')\n"
             "  --out-dir DIR  write every output into DIR\n"
             "  -j N           convert N files at once (default: one a core)\n"
             "  --sync         flush each output to the disk before renaming it into place\n"
             "  --module PATH  the filter module to use\n"
             "\n"
             "'-' as input reads standard input. An output appears only complete; on a\n"
             "failure an existing file of that name is left as it was.\n";
    case Command::Encode:
      return "Usage: gemimg encode IN [-o OUT.img] [--threshold N | --dither] [--invert]\n"
             "       gemimg encode IN... --out-dir DIR [-j N]\n"
             "\n"
             "Converts PNG (any colour type and depth) and PBM, PGM or PPM (binary or\n"
             "plain) to one-plane GEM IMG. Bilevel pictures (1-bit greyscale PNG, PBM, a\n"
             "PGM of maxval 1) pass through exactly; others are reduced on luminance,\n"
             "transparency laid over white.\n"
             "\n"
             "  -o OUT         the output file; default: IN with the extension .img\n"
             "  --threshold N  pixels darker than N (0-255) become black (default 128)\n"
             "  --dither       Floyd-Steinberg error diffusion instead\n"
             "  --invert       write every row inverted (black for white)\n"
             "  --out-dir DIR  write every output into DIR\n"
             "  -j N           convert N files at once (default: one a core)\n"
             "  --sync         flush each output to the disk before renaming it into place\n"
             "  --module PATH  the filter module to use\n";
    case Command::None:
      break;
  }
  return "Usage: gemimg COMMAND [OPTIONS] FILE...\n"
         "\n"
         "Converts GEM IMG (GEM raster) pictures to and from PNG and PNM.\n"
         "\n"
         "Commands:\n"
         "  info FILE...             describe GEM IMG files\n"
         "  decode IN.img [-o OUT]   GEM IMG to PNG, PBM or PPM\n"
         "  encode IN [-o OUT.img]   PNG, PBM, PGM or PPM to GEM IMG\n"
         "\n"
         "  gemimg COMMAND --help    the options of a command\n"
         "  --version                the program's version\n"
         "  --module PATH            the filter module (also GEMIMG_MODULE); by default\n"
         "                           libimgfilter.so in " + moduleSearchText() + "\n"
         "\n"
         "Exit status: 0 done, 1 a file failed, 2 the command line was wrong.\n";
}

}  // namespace gemimg
