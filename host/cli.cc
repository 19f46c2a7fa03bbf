// SPDX-License-Identifier: MIT
#include "host/cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "host/batch.h"
#include "host/failure.h"
#include "host/module.h"
#include "host/utf8_text.h"
#include "imgfilter/pixel_size.h"

namespace gemimg {
namespace {

// The commands an option belongs to, as a mask.
enum : unsigned { kInfo = 1, kDecode = 2, kEncode = 4, kConvert = kDecode | kEncode, kAll = 7 };

// With no command known yet, the mask is that of all three commands, so optionNamed then accepts
// the first entry of a spelling whatever command it is for.
unsigned maskOf(Command command) {
  switch (command) {
    case Command::Info: return kInfo;
    case Command::Decode: return kDecode;
    case Command::Encode: return kEncode;
    case Command::None: break;
  }
  return kAll;
}

// "is for decode and encode", "is an option of info only".
std::string belongsTo(unsigned commands) {
  // The callers' masks come from commandsTaking, which joins the entries of a spelling: -o has one
  // for decode (2) and one for encode (4), so 6, which is kConvert. A mask joining info with one
  // other command would need a branch of its own here, as the last case below says "encode" for
  // whatever is left.
  if (commands == kConvert) return "is for decode and encode";
  return std::string("is an option of ") +
         (commands == kInfo     ? "info"
          : commands == kDecode ? "decode"
                                : "encode") +
         " only";
}

// Matches the exact lower-case name and never returns None: a word that is no command ends the
// parse with a UsageError.
Command commandNamed(const std::string &name) {
  if (name == "info") return Command::Info;
  if (name == "decode") return Command::Decode;
  if (name == "encode") return Command::Encode;
  throw UsageError("unknown command '" + name + "'; the commands are info, decode and encode");
}

// The command that the words name: the first, or the one after "help"
// ("gemimg help decode" asks for decode's help); None for "help" alone.
Command commandOf(const std::vector<std::string> &words) {
  // words must not be empty; both calls in parseCommandLine test that first.
  if (words[0] != "help") return commandNamed(words[0]);
  return words.size() > 1 ? commandNamed(words[1]) : Command::None;
}

// Reads text as a decimal number within low and high, both included, or throws a UsageError that
// quotes the option as it was typed. As strtol does, it accepts leading blanks and a sign.
long number(const std::string &option, const std::string &text, long low, long high) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number fail the test below.
  errno = 0;
  const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
  // The test for empty text must come first: strtol was not called then, and end is still null. A
  // character left at *end refuses text such as "12a".
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError(option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + text + "'");
  }
  return value;
}

// --dpi N or --dpi WxH, as the header's micrometres.
PixelSize pixelSizeFromDpi(const std::string &option, const std::string &text) {
  // The first x, of either case, divides the sides: "300x600" gives "300" and "600". With "300x"
  // the second figure is empty, and with "300x600x2" it is "600x2"; side refuses both.
  const size_t by = text.find_first_of("xX");
  // Converts one side's figure. It captures the whole text, so that the message quotes what was
  // typed and not just the half that failed.
  const auto side = [&](const std::string &figure) {
    constexpr long kMostDpi = 65535;
    char *end = nullptr;
    errno = 0;
    const long value = figure.empty() ? 0 : std::strtol(figure.c_str(), &end, 10);
    if (figure.empty() || *end != '\0' || errno != 0 || value < 1 || value > kMostDpi) {
      throw UsageError(option + " needs N or WxH, whole numbers of dots per inch from 1 to " +
                       std::to_string(kMostDpi) + ", not '" + text + "'");
    }
    return imgfilterMicronsFromDotsPerInch(static_cast<uint32_t>(value));
  };
  // One figure is converted once and used for width and height, so the pixel is square.
  if (by == std::string::npos) {
    const uint16_t both = side(text);
    return {both, both};
  }
  return {side(text.substr(0, by)), side(text.substr(by + 1))};
}

// A number of bytes, bare or with a binary unit: 1048576, 1024K, 1M,
// 1MiB (K, M, G and T in either case, for KiB to TiB).
uint64_t memorySize(const std::string &option, const std::string &text) {
  constexpr uint64_t kLargest = uint64_t{1} << 50;  // 1024T
  // Counts the leading digits; what follows them is the unit. A sign, a blank or a decimal point
  // is not a digit, so "1.5G" leaves ".5G" as its unit and is refused.
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
  std::string unit = text.substr(digits);
  // "MiB" is cut to "M". The "iB" must be spelled just so, and "MB", two characters long, matches
  // no unit and is refused.
  if (unit.size() == 3 && unit.compare(1, 2, "iB") == 0) unit.resize(1);
  // -1 marks a unit that is not known; a bare number is a count of bytes and is not shifted.
  int shift = unit.empty() ? 0 : -1;
  if (unit.size() == 1) {
    // The position in "KMGT" gives the power of 1024: M is at 1, so the shift is 10 * 2 = 20, and
    // "1MiB" becomes 1 << 20 = 1048576.
    const size_t at = std::string("KMGT").find(static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
    if (at != std::string::npos) shift = 10 * static_cast<int>(at + 1);
  }
  // More than 16 digits is past the largest size whatever the unit.
  const uint64_t count = digits > 0 && digits <= 16 ? std::stoull(text.substr(0, digits)) : 0;
  // The order matters: a negative shift must be caught before it is used. The limit is shifted
  // down instead of count up, so that nothing can overflow: for T it is 2^50 >> 40 = 1024, so
  // 1024T passes and 1025T does not. A count of 0 stands for a zero, for missing digits and for
  // too many of them.
  if (shift < 0 || count == 0 || count > kLargest >> shift) {
    throw UsageError(option + " needs a size from 1 byte to 1024T, such as 512M or 2G (K, M, G, T: KiB to TiB), not '" +
                     text + "'");
  }
  return count << shift;
}

// Refuses an empty value, as "--output=" gives. In Options an empty string means that the option
// was not given, so one let through would be silently ignored. The text in what completes the
// message: "--out-dir needs a directory".
std::string nonEmpty(const std::string &option, const std::string &value, const char *what) {
  if (value.empty()) throw UsageError(option + " needs " + what);
  return value;
}

// One option: its spellings, the name of its value (null for a flag), the
// commands it belongs to, its help for those commands, and what it sets.
// An option whose help differs between commands has one entry for each.
struct OptionEntry {
  const char *shortName;  // "-o", or null
  const char *longName;   // "--output", or null
  const char *valueName;
  // A mask of the command bits. It decides which help lists the entry and for which commands
  // parseCommandLine accepts it.
  unsigned commands;
  const char *help;  // lines after the first start with two spaces
  // Called in parseCommandLine's second pass. spelled is the form the user typed, "-o" or
  // "--output", for use in messages; value is empty for a flag. It throws UsageError for a value
  // it cannot take.
  void (*apply)(Options &options, const std::string &spelled, const std::string &value);
};

// The order of the entries is their order in the help. Entries that share a spelling, as the two
// of -o do, must agree on whether they take a value: an option that stands before the command is
// read by the first of them.
const OptionEntry kOptions[] = {
    {"-o", "--output", "OUT", kDecode,
     "the output file; '-' writes PNM (or --format png) to\n  standard output. Default: IN with the new extension",
     [](Options &o, const std::string &s, const std::string &v) { o.output = nonEmpty(s, v, "a file name"); }},
    {"-o", "--output", "OUT", kEncode, "the output file ('-': standard output);\n  default: IN with the extension .img",
     [](Options &o, const std::string &s, const std::string &v) { o.output = nonEmpty(s, v, "a file name"); }},
    {nullptr, "--format", "F", kDecode,
     "png, pbm, pgm, ppm, or pnm (PBM or PPM as the picture\n  needs); default: from OUT's extension, else png (pnm "
     "for '-')",
     [](Options &o, const std::string &, const std::string &v) {
       // Checked here so that a wrong format ends the run as a usage error, before an input is
       // opened.
       if (v != "png" && v != "pbm" && v != "pgm" && v != "ppm" && v != "pnm") {
         throw UsageError("--format is png, pbm, pgm, ppm or pnm, not '" + v + "'");
       }
       o.format = v;
     }},
    {nullptr, "--partial", nullptr, kDecode,
     "of a damaged file, write the rows read before the fault\n  and the rest white (the status is still 1)",
     [](Options &o, const std::string &, const std::string &) { o.partial = true; }},
    {nullptr, "--json", nullptr, kInfo, "one JSON object a line instead",
     [](Options &o, const std::string &, const std::string &) { o.json = true; }},
    {nullptr, "--threshold", "N", kEncode, "pixels darker than N (0-255) become black (default 128)",
     [](Options &o, const std::string &s, const std::string &v) {
       o.reduction.threshold = static_cast<int>(number(s, v, 0, 255));
       // Tells a threshold that was typed from the default, even when it is the default's own 128,
       // so that --threshold together with --dither can be refused.
       o.thresholdGiven = true;
     }},
    {nullptr, "--dpi", "N|WxH", kEncode,
     "the pixel size in the header, in dots per inch (one figure\n  for both sides, or width x height); default: "
     "the input's\n  (PNG pHYs), else 299",
     [](Options &o, const std::string &s, const std::string &v) { o.pixelSize = pixelSizeFromDpi(s, v); }},
    {nullptr, "--dither", nullptr, kEncode, "Floyd-Steinberg error diffusion instead",
     [](Options &o, const std::string &, const std::string &) { o.reduction.dither = true; }},
    {nullptr, "--invert", nullptr, kEncode, "write every row inverted (black for white)",
     [](Options &o, const std::string &, const std::string &) { o.invert = true; }},
    {nullptr, "--max-memory", "SIZE", kEncode,
     "memory for interlaced PNG, which is held whole, one byte\n  a pixel (one bit if bilevel); the files converted at "
     "once\n"
     "  share it. Default 1G; K, M, G, T for KiB to TiB",
     [](Options &o, const std::string &s, const std::string &v) { o.maxMemory = memorySize(s, v); }},
    {nullptr, "--out-dir", "DIR", kConvert, "write every output into DIR (made if missing)",
     [](Options &o, const std::string &s, const std::string &v) { o.outDir = nonEmpty(s, v, "a directory"); }},
    {"-j", "--jobs", "N", kConvert, "convert N files at once (default: one a core)",
     [](Options &o, const std::string &s, const std::string &v) {
       // number has already held the value between 1 and kMaxJobs, so the cast loses nothing. "-j
       // 0" is refused: the default is had by leaving the option out.
       o.jobs = static_cast<unsigned>(number(s, v, 1, kMaxJobs));
     }},
    {"-n", "--no-clobber", nullptr, kConvert, "keep an existing output; the file counts as skipped",
     [](Options &o, const std::string &, const std::string &) { o.noClobber = true; }},
    {"-f", "--force", nullptr, kConvert,
     "replace an existing output, also one made from IN's name,\n  a write-protected file or a dangling link",
     [](Options &o, const std::string &, const std::string &) { o.force = true; }},
    {"-q", "--quiet", nullptr, kConvert, "no progress and no summary, only errors",
     [](Options &o, const std::string &, const std::string &) { o.quiet = true; }},
    {nullptr, "--sync", nullptr, kConvert, "flush each output to the disk before renaming it into place",
     [](Options &o, const std::string &, const std::string &) { o.sync = true; }},
    {nullptr, "--module", "PATH", kAll, "the filter module to use",
     [](Options &o, const std::string &s, const std::string &v) { o.modulePath = nonEmpty(s, v, "a file name"); }},
    {"-h", "--help", nullptr, kAll, "this help",
     [](Options &o, const std::string &, const std::string &) { o.help = true; }},
    {nullptr, "--version", nullptr, kAll, "the program's version",
     [](Options &o, const std::string &, const std::string &) { o.version = true; }},
};

// The entries spelled name (the command's own first, when it is known).
const OptionEntry *optionNamed(const std::string &name, Command command) {
  // The first entry with this spelling that belongs to another command. It is returned when the
  // command has none of its own, so that the caller can tell an option of the wrong command from
  // an unknown one, for which the result is null.
  const OptionEntry *any = nullptr;
  for (const OptionEntry &entry : kOptions) {
    const bool spelled = (entry.shortName != nullptr && name == entry.shortName) ||
                         (entry.longName != nullptr && name == entry.longName);
    if (!spelled) continue;
    if ((entry.commands & maskOf(command)) != 0) return &entry;
    if (any == nullptr) any = &entry;
  }
  return any;
}

// The commands that have an option spelled name, as a mask.
unsigned commandsTaking(const std::string &name) {
  unsigned commands = 0;
  for (const OptionEntry &entry : kOptions) {
    if ((entry.shortName != nullptr && name == entry.shortName) ||
        (entry.longName != nullptr && name == entry.longName)) {
      // Joined over all entries, since a spelling may have one for each command.
      commands |= entry.commands;
    }
  }
  return commands;
}

// An option as the first pass of parseCommandLine read it, kept until the command is known and the
// entry to apply can be chosen.
struct GivenOption {
  std::string spelled;
  std::string value;
};

// "-o, --output OUT", "--format F": the option as help shows it.
std::string spellings(const OptionEntry &entry) {
  std::string text = entry.shortName != nullptr ? entry.shortName : "";
  if (entry.longName != nullptr) text += (text.empty() ? "" : ", ") + std::string(entry.longName);
  if (entry.valueName != nullptr) text += std::string(" ") + entry.valueName;
  return text;
}

// Lists the options of the commands in the mask, in the order of the table. The spelling starts at
// column 2 and the help at column 20.
std::string optionLines(unsigned command) {
  std::string text;
  for (const OptionEntry &entry : kOptions) {
    if ((entry.commands & command) == 0) continue;
    // The help in a column of its own; after a spelling too long for the
    // gap before it, on the next line.
    std::string line = "  " + spellings(entry);
    // 18 characters leave a gap of two before the help: "  -o, --output OUT" is just 18 long and
    // stays on the line, while "  --max-memory SIZE" is 19 and is followed by a line break.
    if (line.size() > 18) line += "\n";
    // Pads to the help's column: to 20 characters in all on the same line, or by 20 spaces after
    // the line break.
    line.resize(line.back() == '\n' ? line.size() + 20 : 20, ' ');
    std::string help = entry.help;
    for (size_t at = help.find("\n  "); at != std::string::npos; at = help.find("\n  ", at + 1)) {
      // The 18 spaces go in after the line break and, with the two already in the text, bring a
      // continued line to column 20 as well. The search resumes behind this break, so none is
      // indented twice.
      help.insert(at + 1, std::string(18, ' '));
    }
    text += line + help + "\n";
  }
  return text;
}

// What replaces a file and what does not, for decode and encode.
constexpr const char *kReplacingText =
    "An existing file of an output's name is replaced only by a name given with\n"
    "-o (as cp replaces it, but for a write-protected file or a dangling link)\n"
    "or with --force; one made from IN's name stays and the file fails, or with\n"
    "-n is skipped. An output appears only complete; on a failure an existing\n"
    "file of that name is left as it was. An output that is one of the inputs\n"
    "is refused; /dev/stdout and the like are written as '-' is.\n";

}  // namespace

// Works in two passes. The first sorts the arguments into words (the command and its inputs) and
// options, without applying one; the second applies the options once the command is settled, and
// then the combinations are checked. Options may therefore stand before, between or after the
// words. What is wrong with the command line is thrown as UsageError.
Options parseCommandLine(int argc, char **argv) {
  Options options;
  // The command first wherever it stands, so that every option is read as
  // that command's.
  std::vector<GivenOption> given;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // "-" alone is a word, as it names standard input or output, and so is an empty argument.
    // After "--" a name that starts with a dash is a word too.
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      words.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Settled at the first option that follows a word, so that the lookup below finds the
    // command's own entry. After "help" alone this gives None, and the next option tries again.
    if (options.command == Command::None && !words.empty()) options.command = commandOf(words);
    // --name=value, -jN and -nq as well as separate values.
    std::optional<std::string> attached;
    if (argument.rfind("--", 0) == 0) {
      // Just the first equals sign divides: "--output=a=b" gives the value "a=b".
      if (const size_t equals = argument.find('='); equals != std::string::npos) {
        attached = argument.substr(equals + 1);
        argument.resize(equals);
      }
    } else if (argument.size() > 2) {
      // "-j4" becomes "-j" with "4" attached. For a flag the rest is read as more flags further
      // down.
      attached = argument.substr(2);
      argument.resize(2);
    }
    const OptionEntry *entry = optionNamed(argument, options.command);
    if (entry == nullptr) throw UsageError("unknown option " + argument);
    if (entry->valueName != nullptr) {
      // An attached value counts even when it is empty, so "--output=" does not take the next
      // argument; nonEmpty refuses it later.
      if (!attached && i + 1 >= argc) throw UsageError(argument + " needs a value");
      // A separate value is taken whatever it looks like, so "-o -" works and "-o --force" names a
      // file "--force". The increment keeps the loop from reading the value again as an argument.
      given.push_back({argument, attached ? *attached : std::string(argv[++i])});
      continue;
    }
    given.push_back({argument, {}});
    if (!attached) continue;
    // A long flag takes no value, not even an empty one; short flags go
    // together: -nq.
    if (argument.rfind("--", 0) == 0) throw UsageError(argument + " takes no value");
    // "-nqf" arrives as "-n" with "qf" attached and adds -q and -f. An option that takes a value
    // cannot stand in such a group: "-qj4" is refused, with a message that names -q.
    for (const char flag : *attached) {
      const std::string next = std::string("-") + flag;
      const OptionEntry *nextEntry = optionNamed(next, options.command);
      if (nextEntry == nullptr || nextEntry->valueName != nullptr) {
        throw UsageError(argument + " takes no value");
      }
      given.push_back({next, {}});
    }
  }
  if (!words.empty() && words[0] == "help") {
    if (words.size() > 2) throw UsageError("help takes one command: gemimg help [COMMAND]");
    // "help" alone leaves the command None, which stands for the general help.
    options.command = commandOf(words);
    options.help = true;
  } else if (!words.empty()) {
    options.command = commandNamed(words[0]);
    // The words after the command are the inputs, in the order given, also when options stood
    // between them.
    options.inputs.assign(words.begin() + 1, words.end());
  }
  // Options are applied in the order typed, so of two values for one option the later holds:
  // "--dpi 300 --dpi 600" leaves 600.
  for (const GivenOption &option : given) {
    // Looked up again because the first pass may have read the option before the command was
    // known. The result cannot be null, since a spelling that no entry has was refused there.
    const OptionEntry *own = optionNamed(option.spelled, options.command);
    if (options.command != Command::None && (own->commands & maskOf(options.command)) == 0) {
      throw UsageError(option.spelled + " " + belongsTo(commandsTaking(option.spelled)));
    }
    own->apply(options, option.spelled, option.value);
  }
  // Help and version need no inputs, so the checks below are skipped. The options were applied
  // before this, so a wrong value is an error even beside --help.
  if (options.help || options.version) return options;
  if (options.command == Command::None) throw UsageError("no command given");
  if (options.modulePath.empty()) {
    // The environment is asked just when --module was not given. A variable that is set but empty
    // leaves the path empty, as if it were not set.
    if (const char *fromEnvironment = std::getenv("GEMIMG_MODULE")) options.modulePath = fromEnvironment;
  }
  if (options.inputs.empty()) throw UsageError("no input file given");
  if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
    throw UsageError("standard input ('-') can be read only once");
  }
  // Needs no test of the command: both options belong to encode, and the loop above refused them
  // for the others.
  if (options.thresholdGiven && options.reduction.dither) {
    throw UsageError("--threshold and --dither exclude each other");
  }
  // For info none of the options tested here can be set, as they belong to decode and encode and
  // the loop above refused them.
  if (options.command != Command::Info) {
    if (options.noClobber && options.force) throw UsageError("-n and --force exclude each other");
    if (!options.output.empty() && !options.outDir.empty()) {
      throw UsageError("-o and --out-dir exclude each other");
    }
    // A single name cannot serve several outputs. Several inputs with neither -o nor --out-dir
    // pass.
    if (!options.output.empty() && options.inputs.size() > 1) {
      throw UsageError("-o names one output; use --out-dir DIR for several inputs");
    }
  }
  return options;
}

// The option lists of the three commands come from kOptions through optionLines, so an option
// added to the table appears here by itself. The usage lines and the general help are written by
// hand and must be changed along with it.
std::string helpText(Command command) {
  switch (command) {
    case Command::Info:
      return "Usage: gemimg info FILE... [--json]\n"
             "\n"
             "Describes GEM IMG files, one line a file: name, width x height, planes,\n"
             "compression and the size of the picture uncompressed.\n"
             "\n" +
             optionLines(kInfo) +
             "\n"
             "A file that is not a GEM IMG file gets a reason on standard error, the\n"
             "others are still described, and the exit status is 1.\n";
    case Command::Decode:
      return "Usage: gemimg decode IN.img [-o OUT] [--format png|pbm|pgm|ppm|pnm]\n"
             "       gemimg decode IN.img... --out-dir DIR [-j N]\n"
             "\n"
             "Converts GEM IMG pictures to PNG, PBM, PGM or PPM. One-plane pictures\n"
             "become 1-bit greyscale PNG or PBM (PGM when asked), sixteen-colour ones\n"
             "4-bit palette PNG or PPM.\n"
             "\n" +
             optionLines(kDecode) +
             "\n"
             "'-' as input reads standard input, as it comes.\n"
             "\n" +
             kReplacingText;
    case Command::Encode:
      return "Usage: gemimg encode IN [-o OUT.img] [--threshold N | --dither] [--invert] [--dpi N]\n"
             "       gemimg encode IN... --out-dir DIR [-j N]\n"
             "\n"
             "Converts PNG (any colour type and depth), PBM, PGM or PPM (binary or\n"
             "plain) and PAM (BLACKANDWHITE, GRAYSCALE, RGB, each also _ALPHA) to\n"
             "one-plane GEM IMG. Bilevel pictures (1-bit greyscale PNG, PBM, a PGM or\n"
             "grey PAM of maxval 1) pass through exactly; others are reduced on\n"
             "luminance, transparency laid over white. '-' as input reads standard\n"
             "input, as it comes.\n"
             "\n" +
             optionLines(kEncode) + "\n" + kReplacingText;
    // None, from "help" alone or from --help without a command, falls through to the general help.
    case Command::None: break;
  }
  return "Usage: gemimg COMMAND [OPTIONS] FILE...\n"
         "\n"
         "Converts GEM IMG (GEM raster) pictures to and from PNG and PNM.\n"
         "\n"
         "Commands:\n"
         "  info FILE...             describe GEM IMG files\n"
         "  decode IN.img [-o OUT]   GEM IMG to PNG, PBM or PPM\n"
         "  encode IN [-o OUT.img]   PNG, PBM, PGM, PPM or PAM to GEM IMG\n"
         "\n"
         "  gemimg COMMAND --help    the options of a command (also gemimg help COMMAND)\n"
         "  --version                the program's version\n"
         "  --module PATH            the filter module (also GEMIMG_MODULE); by default\n"
         "                           libimgfilter.so in " +
         shownText(moduleSearchText()) +
         "\n"
         "\n"
         "Exit status: 0 done, 1 a file failed, 2 the command line was wrong.\n";
}

}  // namespace gemimg
