// SPDX-License-Identifier: MIT
// The command line as a user spells it, and the options that shape a
// batch: --no-clobber, --quiet, the summary and the progress in rows.
#include <sstream>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class OptionsTest : public E2eTest {
 protected:
  // Runs gemimg with a terminal on its standard output and error.
  Outcome onTerminal(const std::vector<std::string> &arguments) {
    std::string command = GEMIMG_PROGRAM;
    for (const std::string &argument : arguments) command += " '" + argument + "'";
    return run({"script", "-qec", command, "/dev/null"});
  }
};

// Values attached or apart, flags together, and -- before names that
// start with a dash: each spelling gives the same file.
TEST_F(OptionsTest, SpellingsOfTheSameCommand) {
  writeFile(path("grey.pgm"), [] {
    std::string text = "P5\n16 2\n255\n";
    for (int i = 0; i < 32; ++i) text += static_cast<char>(i * 8);
    return Bytes(text.begin(), text.end());
  }());
  ASSERT_EQ(gemimg({"encode", path("grey.pgm"), "--threshold", "60", "-j", "4", "-o", path("apart.img")}).status, 0);
  const std::vector<std::vector<std::string>> spellings = {
      {"encode", path("grey.pgm"), "--threshold=60", "-j4", "-o", path("same.img")},
      {"encode", "--threshold=60", "--jobs=4", "--output=" + path("same.img"), path("grey.pgm")},
      {"--threshold", "60", "encode", "-qn", "-o" + path("same.img"), path("grey.pgm")},
  };
  for (const std::vector<std::string> &arguments : spellings) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1] + " " + arguments[2]);
    ::unlink(path("same.img").c_str());
    const Outcome outcome = gemimg(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(readFile(path("same.img")) == readFile(path("apart.img")));
  }
  // The default threshold gives another picture: the value was read.
  ASSERT_EQ(gemimg({"encode", path("grey.pgm"), "-o", path("default.img")}).status, 0);
  EXPECT_FALSE(readFile(path("default.img")) == readFile(path("apart.img")));

  // After --, a name that starts with a dash is a file.
  writeFile(path("-x.pbm"), pbm({"10", "01"}));
  const Outcome dashed = run({"sh", "-c", "cd \"$1\" && \"$0\" encode -o out.img -- -x.pbm", GEMIMG_PROGRAM, dir()});
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_TRUE(exists(path("out.img")));
  const Outcome undashed = run({"sh", "-c", "cd \"$1\" && \"$0\" encode -o out2.img -x.pbm", GEMIMG_PROGRAM, dir()});
  EXPECT_EQ(undashed.status, 2);
  EXPECT_NE(undashed.err.find("unknown option -x"), std::string::npos) << undashed.err;

  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } mistakes[] = {
      {{"encode", "a.png", "--dither=yes"}, "--dither takes no value"},
      {{"encode", "a.png", "-nj"}, "-n takes no value"},
      {{"encode", "a.png", "--threshold"}, "--threshold needs a value"},
      {{"encode", "a.png", "-j"}, "-j needs a value"},
      {{"info", "a.img", "-n"}, "-n is for decode and encode"},
      {{"decode", "a.img", "--json"}, "--json is an option of info only"},
      {{"decode", "a.img", "--max-memory", "1G"}, "--max-memory is an option of encode only"},
  };
  for (const auto &mistake : mistakes) {
    SCOPED_TRACE(mistake.message);
    const Outcome outcome = gemimg(mistake.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(mistake.message), std::string::npos) << outcome.err;
  }
}

// A long flag given a value, even an empty one, is refused: its value is
// never read as short flags (--quiet=n is not -n), and nothing is done.
TEST_F(OptionsTest, LongFlagsTakeNoValue) {
  writeFile(path("a.pbm"), pbm({"10", "01"}));
  writeText(path("a.img"), "an older file");
  const struct {
    const char *command;
    const char *flag;
  } flags[] = {
      {"encode", "--quiet=n"},     {"encode", "--quiet="},  {"encode", "--no-clobber=x"}, {"encode", "--no-clobber="},
      {"encode", "--sync=1"},      {"encode", "--dither="}, {"encode", "--invert=yes"},   {"encode", "--help=x"},
      {"encode", "--version="},    {"info", "--json=1"},    {"info", "--json="},          {"decode", "--quiet=nq"},
      {"decode", "--help=encode"},
  };
  for (const auto &given : flags) {
    SCOPED_TRACE(given.flag);
    const std::string command = given.command;
    std::vector<std::string> arguments = {command, command == "encode" ? path("a.pbm") : path("a.img"), given.flag};
    if (command != "info") arguments.insert(arguments.end(), {"-o", path("out")});
    const Outcome outcome = gemimg(arguments);
    EXPECT_EQ(outcome.status, 2);
    const std::string name(given.flag, std::string(given.flag).find('='));
    EXPECT_EQ(outcome.err, "gemimg: " + name + " takes no value\nTry 'gemimg --help'.\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(exists(path("out")));
  }
  // And every flag that a command's help lists: its option lines begin
  // "  -q, --quiet  " or "  --format F  ", the spelling up to two spaces.
  for (const std::string command : {"info", "decode", "encode"}) {
    std::istringstream help(gemimg({command, "--help"}).out);
    for (std::string line; std::getline(help, line);) {
      if (line.rfind("  -", 0) != 0) continue;
      const std::string spelling = line.substr(2, line.find("  ", 2) - 2);
      const size_t at = spelling.find("--");
      if (at == std::string::npos || spelling.find(' ', at) != std::string::npos) continue;
      const std::string flag = spelling.substr(at);
      SCOPED_TRACE(command + " " + flag);
      const Outcome outcome = gemimg({command, path("a.img"), flag + "=x"});
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err, "gemimg: " + flag + " takes no value\nTry 'gemimg --help'.\n");
    }
  }
}

// Words that the command line is read by: standard input named once, the
// commands an option belongs to named in full, help as a command.
TEST_F(OptionsTest, CommandLineWords) {
  writeFile(path("a.pbm"), pbm({"10", "01"}));
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } mistakes[] = {
      {{"decode", "-", "-"}, "standard input ('-') can be read only once"},
      {{"decode", "-", "a.img", "-", "--out-dir", "o"}, "standard input ('-') can be read only once"},
      {{"encode", "-", "-", "-o", "-"}, "standard input ('-') can be read only once"},
      {{"info", "-", "-"}, "standard input ('-') can be read only once"},
      {{"info", "x.img", "-o", "y"}, "-o is for decode and encode"},
      {{"info", "x.img", "--output=y"}, "--output is for decode and encode"},
      {{"help", "pack"}, "unknown command 'pack'"},
  };
  for (const auto &mistake : mistakes) {
    SCOPED_TRACE(mistake.message);
    RunOptions options;
    options.stdinFile = path("a.pbm");
    const Outcome outcome = gemimg(mistake.arguments, options);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err.rfind("gemimg: " + mistake.message, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // "gemimg help" is "gemimg --help", and "gemimg help COMMAND" the command's.
  const struct {
    std::vector<std::string> asked, same;
  } helps[] = {
      {{"help"}, {"--help"}},
      {{"help", "decode"}, {"decode", "--help"}},
      {{"help", "encode"}, {"encode", "-h"}},
      {{"help", "info"}, {"info", "--help"}},
  };
  for (const auto &help : helps) {
    SCOPED_TRACE(help.asked.back());
    const Outcome asked = gemimg(help.asked);
    const Outcome same = gemimg(help.same);
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, same.out);
    EXPECT_NE(asked.out.find("Usage: gemimg"), std::string::npos);
  }
}

// The help of each command lists the options that the command takes, from
// the same table that the parser reads.
TEST_F(OptionsTest, HelpListsEveryOptionOfItsCommand) {
  const struct {
    const char *command;
    std::vector<std::string> listed, absent;
  } cases[] = {
      {"info", {"--json", "--module PATH", "-h, --help"}, {"--no-clobber", "--force", "--threshold"}},
      {"decode",
       {"-o, --output OUT", "--format F", "-n, --no-clobber", "-f, --force", "-q, --quiet", "-j, --jobs N", "--sync"},
       {"--json", "--dither"}},
      {"encode",
       {"--threshold N", "--dither", "--invert", "-n, --no-clobber", "-f, --force", "--out-dir DIR",
        "--max-memory SIZE"},
       {"--format"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome help = gemimg({c.command, "--help"});
    ASSERT_EQ(help.status, 0);
    for (const std::string &option : c.listed) {
      const size_t at = help.out.find("\n  " + option);
      ASSERT_NE(at, std::string::npos) << option;
      EXPECT_TRUE(std::isspace(help.out[at + 3 + option.size()])) << option;
    }
    for (const std::string &option : c.absent) EXPECT_EQ(help.out.find(option), std::string::npos) << option;
  }
}

// --no-clobber keeps an existing output, says so and counts it as skipped;
// the status stays 0, since nothing failed.
TEST_F(OptionsTest, NoClobberKeepsAnExistingOutput) {
  writeFile(path("a.pbm"), pbm({"10", "01"}));
  writeFile(path("b.pbm"), pbm({"11", "00"}));
  ::mkdir(path("out").c_str(), 0755);
  writeText(path("out/a.img"), "an older file");
  const Outcome outcome = gemimg({"encode", "-n", path("a.pbm"), path("b.pbm"), "--out-dir", path("out")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "gemimg: " + path("out/a.img") + ": exists; kept (--no-clobber)\n");
  EXPECT_EQ(readFile(path("out/a.img")), Bytes({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'}));
  EXPECT_TRUE(exists(path("out/b.img")));
  // Quiet: not a word about it.
  const Outcome quiet = gemimg({"decode", "-nq", path("out/b.img"), "-o", path("out/a.img"), "--format", "pbm"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // Without -n a made-up name replaces nothing; --force replaces it.
  const Outcome refused = gemimg({"encode", path("a.pbm"), "--out-dir", path("out")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "gemimg: " + path("out/a.img") + ": exists; --force replaces it, -n skips it\n");
  ASSERT_EQ(gemimg({"encode", path("a.pbm"), "--out-dir", path("out"), "--force"}).status, 0);
  EXPECT_EQ(readFile(path("out/a.img")).size(), 22u);

  ASSERT_TRUE(haveProgram("script")) << "util-linux's script gives the run a terminal";
  writeText(path("bad.pbm"), "P4\n8 8\n");
  const Outcome summary =
      onTerminal({"encode", "-n", "-j", "1", path("a.pbm"), path("b.pbm"), path("bad.pbm"), "--out-dir", path("out")});
  EXPECT_EQ(summary.status, 1);
  EXPECT_NE(summary.out.find("gemimg: 0 done, 1 failed, 2 skipped\r\n"), std::string::npos) << summary.out;
  const Outcome silent =
      onTerminal({"encode", "-q", "-j", "1", path("a.pbm"), path("b.pbm"), "--out-dir", path("out"), "--force"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out, "");
}

// A single long conversion on a terminal shows its rows, then clears the
// line; not on a pipe, and not with -q.
TEST_F(OptionsTest, ASingleConversionShowsItsRowsOnATerminal) {
  ASSERT_TRUE(haveProgram("script")) << "util-linux's script gives the run a terminal";
  writeFile(path("tall.pbm"), randomPbm(64, 3000, 9));
  const Outcome encoded = onTerminal({"encode", path("tall.pbm"), "-o", path("tall.img")});
  ASSERT_EQ(encoded.status, 0) << encoded.out;
  EXPECT_NE(encoded.out.find(path("tall.pbm") + ": row 3000 of 3000"), std::string::npos) << encoded.out;
  EXPECT_EQ(encoded.out.substr(encoded.out.size() - 4), "\r\033[K");
  const Outcome decoded = onTerminal({"decode", path("tall.img"), "-o", path("tall.png")});
  EXPECT_NE(decoded.out.find(path("tall.img") + ": row 3000 of 3000"), std::string::npos) << decoded.out;
  const Outcome quiet = onTerminal({"decode", "-q", path("tall.img"), "-o", path("quiet.png")});
  EXPECT_EQ(quiet.out, "");
  const Outcome piped = gemimg({"decode", path("tall.img"), "-o", path("piped.png")});
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace e2e
