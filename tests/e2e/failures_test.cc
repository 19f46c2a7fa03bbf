// SPDX-License-Identifier: MIT
// What a user sees when a conversion cannot be done: a message naming the
// file, exit status 1 (2 for a wrong command line), no output file, and an
// existing file of the output's name left as it was.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// Runs the gemimg program on small hand-made files under dir() and compares exit status, output
// text and what is left on disk. Tests that expect a failed conversion mostly go through
// expectFailure, which runs the program once and checks status, message and leftovers together.
// Tests that need a special environment, another user, a terminal or a copied program call run or
// gemimg themselves and check the Outcome they get back. Inputs must be written before the run
// that reads them, and several tests reuse one output name, so a leftover from one case would show
// up in the next.
class FailureTest : public E2eTest {
 protected:
  // The message is matched as a substring of standard error, so callers may give only its stable
  // part. Leave absentOutput empty when the output name already exists, as with a directory or an
  // older file; the existence check is then skipped.
  void expectFailure(const std::vector<std::string> &arguments, int status, const std::string &message,
                     const std::string &absentOutput = "") {
    const Outcome outcome = gemimg(arguments);
    EXPECT_EQ(outcome.status, status) << outcome.err;
    EXPECT_NE(outcome.err.find(message), std::string::npos) << "stderr: " << outcome.err << "expected: " << message;
    if (!absentOutput.empty()) {
      EXPECT_FALSE(exists(absentOutput)) << absentOutput;
    }
    // No temporary file is left behind either.
    for (const std::string &name : listDirectory(dir())) {
      // This relies on temporary files having names that start with a dot, so a test that uses
      // expectFailure must not put dot files of its own into dir().
      EXPECT_NE(name[0], '.') << "left behind: " << name;
    }
  }
};

// 16 pixels, three rows announced, two present.
Bytes truncatedFile() { return concat(imgHeader(16, 3, 1), {0x80, 0x02, 0x12, 0x34, 0x80, 0x02, 0x56, 0x78, 0x80}); }

TEST_F(FailureTest, BadInputsAreNamedAndExplained) {
  writeText(path("notes.txt"), "plain text, twenty bytes or more of it\n");
  // A row of 16 pixels at one plane is two bytes, so each full row is 0x80, a count of 2 and two
  // literal bytes. The third row stops after its 0x80, which gives "after row 2 of 3".
  writeFile(path("short.img"), truncatedFile());
  // Ten bytes in all, the number the message has to report.
  writeFile(path("header.img"), {0, 1, 0, 8, 0, 1, 0, 1, 0, 0x55});
  writeFile(path("eight.img"), concat(imgHeader(8, 1, 8), {0, 0, 0, 0}));
  writeFile(path("empty.img"), {});
  // The messages start with the bare file name while the program is given a full path; the
  // substring match allows for the directory in front.
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"notes.txt", "notes.txt: not a GEM IMG file"},
      {"short.img", "short.img: truncated or corrupt row data after row 2 of 3"},
      {"header.img", "header.img: too short for a GEM IMG file (10 bytes)"},
      {"eight.img", "eight.img: a GEM IMG file with 8 planes; only 1 and 4 planes are supported"},
      {"empty.img", "empty.img: an empty file, not a GEM IMG file"},
      {"missing.img", "missing.img: cannot open: No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    expectFailure({"decode", path(c.input), "-o", path("out.png")}, 1, c.message, path("out.png"));
  }
}

TEST_F(FailureTest, BadPicturesToEncodeAreNamedAndExplained) {
  struct Case {
    // A std::string rather than a C string, because a case may contain NUL bytes; those literals
    // are built with an explicit length. Short data fixes the row in the message: a 4 x 2 P5
    // picture with two bytes ends in row 0, and a 2 x 2 P2 picture with three samples ends in row
    // 1.
    std::string bytes;
    std::string message;
  } cases[] = {
      {"GIF89a and more", "in: not a PNG, PBM, PGM, PPM or PAM file"},
      {std::string("\0\1\0\10", 4) + "an IMG header",
       "in: is already a GEM IMG file; encode reads PNG, PBM, PGM, PPM or PAM"},
      {"P5\n4 2\n255\n\x01\x02", "in: truncated: the pixel data ends in row 0 of 2"},
      {"P2\n2 2\n255\n1 2 3", "in: truncated: the pixel data ends in row 1 of 2"},
      {"P2\n2 1\n100\n1 200", "in: sample value 200 in row 0 exceeds the maxval 100"},
      {"P2\n2 1\n70000\n1 2", "in: maxval 70000 is outside 1-65535"},
      {"P5\nx 1\n255\n", "in: the header's width is not a number"},
      {"P4\n8", "in: the header ends before the height"},
      {"P1\n2 1\n1 7", "in: a character other than 0 or 1 in the pixel data of row 0"},
      {"P4\n70000 1\n", "in: 70000 x 1 pixels is too large for a GEM IMG file"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "not really", "in: not a readable PNG file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // Each case overwrites the same file, whose name has no extension, so only the contents tell
    // the cases apart.
    writeText(path("in"), c.bytes);
    expectFailure({"encode", path("in"), "-o", path("out.img")}, 1, c.message, path("out.img"));
  }
  // A name that opens but cannot be read says so, rather than "not a PNG".
  ::mkdir(path("folder.png").c_str(), 0755);
  expectFailure({"encode", path("folder.png"), "-o", path("out.img")}, 1, "folder.png: cannot read: Is a directory",
                path("out.img"));
}

TEST_F(FailureTest, UnwritableOutputs) {
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  // The single data byte 0x81 is a solid run: the high bit gives set pixels and the low seven bits
  // a length of one byte, which fills the row of 8 pixels.
  writeFile(path("in.img"), concat(imgHeader(8, 1, 1), {0x81}));
  expectFailure({"encode", path("in.pbm"), "-o", path("no/such/dir/out.img")}, 1,
                "cannot create " + path("no/such/dir/out.img") + ": No such file or directory");
  // in.pbm is a regular file used here as a directory component, which the system reports
  // differently from a missing directory.
  expectFailure({"decode", path("in.img"), "-o", path("in.pbm/out.png")}, 1,
                "cannot create " + path("in.pbm/out.png") + ": Not a directory");
  ::mkdir(path("directory.img").c_str(), 0755);
  expectFailure({"encode", path("in.pbm"), "-o", path("directory.img")}, 1,
                "cannot create " + path("directory.img") + ": Is a directory");
  // Writes to /dev/full fail with "No space left on device". Not every system has it, so this part
  // is skipped where it cannot be opened for writing.
  if (::access("/dev/full", W_OK) == 0) {
    RunOptions full;
    full.stdoutFile = "/dev/full";
    const Outcome outcome = gemimg({"decode", path("in.img"), "-o", "-"}, full);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("cannot write standard output: No space left on device"), std::string::npos)
        << outcome.err;
  }
  // Permissions do not hold for root, who runs the tests in CI containers;
  // there gemimg runs as nobody.
  ::mkdir(path("locked").c_str(), 0555);
  ::chmod(dir().c_str(), 0755);
  ::chmod(path("in.pbm").c_str(), 0644);
  // Built by hand rather than passed to gemimg, so that a prefix can be put in front of the
  // program.
  std::vector<std::string> command = {GEMIMG_PROGRAM, "encode", path("in.pbm"), "-o", path("locked/out.img")};
  if (::geteuid() == 0) {
    ASSERT_TRUE(haveProgram("setpriv")) << "util-linux's setpriv runs gemimg as nobody";
    // Clearing the supplementary groups matters as well as changing the ids, since groups
    // inherited from root could still grant access. The modes set above let this user enter dir()
    // and read in.pbm, so only the write into the locked directory is refused.
    command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const Outcome denied = run(command);
  EXPECT_EQ(denied.status, 1);
  // Compared whole, unlike the substring checks elsewhere, so any additional line on standard
  // error fails the test.
  EXPECT_EQ(denied.err, "gemimg: cannot create " + path("locked/out.img") + ": Permission denied\n");
  EXPECT_TRUE(listDirectory(path("locked")).empty());
}

TEST_F(FailureTest, AnExistingOutputSurvivesAFailedConversion) {
  writeFile(path("short.img"), truncatedFile());
  // The header announces 16 samples and only three follow, so the failure comes after a header
  // that reads correctly.
  writeText(path("bad.pgm"), "P5\n4 4\n255\nabc");
  writeText(path("keep.png"), "an older picture");
  writeText(path("keep.img"), "an older file");
  // No absentOutput here: the output exists before the run and must still exist after it. The
  // comparisons below check its contents.
  expectFailure({"decode", path("short.img"), "-o", path("keep.png")}, 1, "truncated");
  expectFailure({"encode", path("bad.pgm"), "-o", path("keep.img")}, 1, "truncated");
  EXPECT_EQ(readFile(path("keep.png")),
            Bytes({'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));
  const std::string old = "an older file";
  EXPECT_EQ(readFile(path("keep.img")), Bytes(old.begin(), old.end()));
}

// A successful conversion replaces an existing file in place: its
// permissions stay, a symbolic link to it stays a link.
TEST_F(FailureTest, AReplacedOutputKeepsItsPermissionsAndLinks) {
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  writeText(path("private.img"), "old");
  ::chmod(path("private.img").c_str(), 0600);
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("private.img")}).status, 0);
  struct stat status {};
  ASSERT_EQ(::stat(path("private.img").c_str(), &status), 0);
  // The mask removes the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Each row is one literal byte: 0x80, a count of 1, then the pixels from the high bit down. Row
  // "10" becomes 0x80 and row "01" becomes 0x40, so the first row holds 0x80 twice, once as the
  // code and once as data.
  EXPECT_EQ(readFile(path("private.img")), concat(imgHeader(2, 2, 1), {0x80, 0x01, 0x80, 0x80, 0x01, 0x40}));

  writeText(path("real.img"), "old");
  // The link target is relative and is resolved from the directory that holds the link, so it
  // means real.img beside it.
  ASSERT_EQ(::symlink("real.img", path("link.img").c_str()), 0);
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("link.img")}).status, 0);
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(::lstat(path("link.img").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  // The same input was encoded to private.img, so equal bytes show that the new contents went
  // through the link into its target.
  EXPECT_EQ(readFile(path("real.img")), readFile(path("private.img")));

  expectFailure({"encode", path("in.pbm"), "-o", "/dev/null"}, 1,
                "cannot write /dev/null: not a regular file; use -o - to write to standard output");
}

TEST_F(FailureTest, ATruncatedPngIsExplained) {
  // The PNG is produced by the program itself, by encoding a bitmap and decoding the result, so
  // the test needs no stored picture.
  writeFile(path("in.pbm"), randomPbm(300, 40, 7));
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("in.img")}).status, 0);
  ASSERT_EQ(gemimg({"decode", path("in.img"), "-o", path("whole.png")}).status, 0);
  Bytes png = readFile(path("whole.png"));
  // Half the file still holds the eight-byte PNG signature, so the input is recognised as PNG and
  // fails later than the "not a readable PNG file" case.
  png.resize(png.size() / 2);
  writeFile(path("half.png"), png);
  ::unlink(path("whole.png").c_str());
  // The expected text stops after the colon, leaving the detailed reason that follows it open.
  expectFailure({"encode", path("half.png"), "-o", path("out.img")}, 1,
                path("half.png") + ": truncated or corrupt PNG: ", path("out.img"));
}

TEST_F(FailureTest, AMissingModuleIsExplained) {
  writeFile(path("in.img"), concat(imgHeader(8, 1, 1), {0x81}));
  expectFailure({"info", path("in.img"), "--module", path("nothing.so")}, 1,
                "gemimg: cannot load the filter module " + path("nothing.so") + ": no such file");
  RunOptions environment;
  // The same missing module, this time named through the environment variable instead of the
  // option.
  environment.environment = {{"GEMIMG_MODULE", path("nothing.so")}};
  environment.withoutModuleVariable = true;
  const Outcome fromVariable = gemimg({"info", path("in.img")}, environment);
  EXPECT_EQ(fromVariable.status, 1);
  EXPECT_NE(fromVariable.err.find("cannot load the filter module " + path("nothing.so")), std::string::npos)
      << fromVariable.err;
  // A library that is not a filter module.
  writeText(path("fake.so"), "not a shared library");
  expectFailure({"decode", path("in.img"), "--module", path("fake.so")}, 1,
                "cannot load the filter module " + path("fake.so"));
  // The program alone, with no module beside it or in ../lib (and the
  // kernel, which a build that does not carry its own links).
  ::mkdir(path("bin").c_str(), 0755);
  const std::string program = GEMIMG_PROGRAM;
  // Keeps the program's directory with its slash: "/b/gemimg" gives "/b/". Without a slash, rfind
  // returns npos, adding 1 wraps to 0, and the prefix is empty.
  const std::string kernel = program.substr(0, program.rfind('/') + 1) + "libimgkernel.so.0";
  const Outcome copied = run({"cp", program, kernel, path("bin")});
  // cp exits with a nonzero status if either source is missing, and the runs below would then say
  // nothing about the module search.
  ASSERT_EQ(copied.status, 0) << copied.err;
  const Outcome alone = run({path("bin/gemimg"), "info", path("in.img")});
  EXPECT_EQ(alone.status, 1);
  // The match ends after the first directory, so further places listed in the message do not
  // matter.
  EXPECT_NE(alone.err.find("cannot find the filter module libimgfilter.so (looked in " + path("bin")),
            std::string::npos)
      << alone.err;
  EXPECT_EQ(alone.out, "");
  // The module named explicitly works from there too.
  const Outcome named = run({path("bin/gemimg"), "info", path("in.img"), "--module", GEMIMG_MODULE_FILE});
  EXPECT_EQ(named.status, 0) << named.err;
}

TEST_F(FailureTest, CommandLineMistakesGiveStatusTwo) {
  writeFile(path("in.pbm"), pbm({"10"}));
  // Names such as a.img are never created. A missing input gives status 1, so status 2 also shows
  // that the mistake is found before the input is opened.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "no command given"},
      {{"convert", "x"}, "unknown command 'convert'"},
      {{"decode"}, "no input file given"},
      {{"decode", "a.img", "--frobnicate"}, "unknown option --frobnicate"},
      {{"info", "a.img", "--sync"}, "--sync is for decode and encode"},
      {{"encode", "a.png", "--threshold", "300"}, "--threshold needs a whole number from 0 to 255"},
      {{"encode", "a.png", "--threshold", "9", "--dither"}, "--threshold and --dither exclude each other"},
      {{"decode", "a.img", "b.img", "-o", "c.png"}, "-o names one output"},
      {{"decode", "a.img", "--format", "gif"}, "--format is png, pbm, pgm, ppm or pnm"},
      {{"decode", "a.img", "-o", "a.gif"}, "cannot tell the format from the name a.gif"},
      {{"info", "a.img", "--dither"}, "--dither is an option of encode only"},
      {{"encode", "-j", "0", "a.png"}, "-j needs a whole number from 1"},
      {{"encode", path("in.pbm"), path("in.pbm"), "--out-dir", dir()}, "two inputs would both be written to"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome outcome = gemimg(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
}

TEST_F(FailureTest, HelpAndVersion) {
  for (const char *command : {"info", "decode", "encode"}) {
    SCOPED_TRACE(command);
    const Outcome outcome = gemimg({command, "--help"});
    EXPECT_EQ(outcome.status, 0);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(outcome.out.rfind(std::string("Usage: gemimg ") + command, 0), 0u) << outcome.out;
  }
  const Outcome help = gemimg({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Commands:"), std::string::npos);
  // Every format that encode reads is named where encode is described.
  EXPECT_NE(help.out.find("PNG, PBM, PGM, PPM or PAM to GEM IMG"), std::string::npos) << help.out;
  const Outcome encodeHelp = gemimg({"encode", "--help"});
  EXPECT_NE(encodeHelp.out.find("PAM"), std::string::npos) << encodeHelp.out;
  const Outcome version = gemimg({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("gemimg ", 0), 0u);
}

// Bytes from a file or a name never reach the terminal raw: a control
// character is shown as \xHH, as ls and stat quote names, so that a name
// or a header cannot retitle the window, move the cursor or cut a message
// short with a NUL. Other text, UTF-8 included, is shown as it is.
TEST_F(FailureTest, ControlBytesFromFilesAndNamesAreShownEscaped) {
  const std::string titled = "t\x1b]0;owned\x07.pam";
  // The length of 64 counts the NUL inside TUPLTYPE and the two at the end; without it the string
  // would stop at the first NUL.
  writeText(path(titled),
            std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE \x1b[2J\0x\nENDHDR\n\0\0", 64));
  const std::string tabbed = "tab\there\x01.img";
  writeFile(path(tabbed), concat(imgHeader(8, 1, 1), {0x81, 0x00}));
  // Never created, so decoding it fails on opening and the message has to print the name. It mixes
  // an escape sequence, a lone 0x9b, the same control as the UTF-8 pair c2 9b, and a printable c3
  // a9.
  const std::string coloured = "gone\x1b[31m\x9b\xc2\x9b\xc3\xa9.img";
  const struct {
    std::vector<std::string> arguments;
    // The info case succeeds and prints the name on standard output; the others report it on
    // standard error.
    bool onStandardOutput;
    std::string shown;
  } cases[] = {
      {{"encode", path(titled), "-o", path("out.img")},
       false,
       path("t\\x1b]0;owned\\x07.pam") + ": TUPLTYPE \\x1b[2J\\x00x is not read"},
      // C1 controls as a lone byte and as UTF-8; an e acute kept.
      {{"decode", path(coloured)}, false, path("gone\\x1b[31m\\x9b\\xc2\\x9b\xc3\xa9.img") + ": cannot open"},
      {{"info", path(tabbed)}, true, path("tab\\x09here\\x01.img") + ": 8 x 1, 1 plane"},
      {{"encode", "--bad\x1b[H"}, false, "unknown option --bad\\x1b[H"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    const Outcome outcome = gemimg(c.arguments);
    const std::string &shown = c.onStandardOutput ? outcome.out : outcome.err;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    for (const std::string *text : {&outcome.out, &outcome.err}) {
      for (const char byte : *text) {
        // The cast is needed because char may be signed: 0xc3 from the accented letter would be
        // negative and fail the comparison with 0x20. Newline is the one control byte allowed.
        EXPECT_TRUE(byte == '\n' || (static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F)) << *text;
      }
    }
  }
  // The progress line of a batch on a terminal: its own controls only.
  ASSERT_TRUE(haveProgram("script")) << "util-linux's script gives the run a terminal";
  writeFile(path("p\x1b[1m.pbm"), pbm({"10"}));
  writeFile(path("q.pbm"), pbm({"01"}));
  // With -e, script returns the exit status of the command it runs, so the status check below is
  // about gemimg. The single quotes keep the shell from interpreting the brackets in the name, and
  // -j 1 makes the first input the one counted as 1/2.
  const Outcome progress = run({"script", "-qec",
                                std::string(GEMIMG_PROGRAM) + " encode -j 1 '" + path("p\x1b[1m.pbm") + "' '" +
                                    path("q.pbm") + "' --out-dir '" + path("out") + "'",
                                "/dev/null"});
  EXPECT_EQ(progress.status, 0) << progress.out;
  EXPECT_NE(progress.out.find("[1/2] " + path("p\\x1b[1m.pbm")), std::string::npos) << progress.out;
  // Counts all escape bytes and, separately, those that begin the erase-to-end-of-line sequence.
  // If the name's own ESC [1m came through raw, it would raise only the first count and the two
  // would differ.
  size_t escapes = 0, clears = 0;
  for (size_t at = progress.out.find('\x1b'); at != std::string::npos; at = progress.out.find('\x1b', at + 1)) {
    ++escapes;
    // compare shortens the length at the end of the string, so an escape byte in last position
    // simply does not match.
    if (progress.out.compare(at, 3, "\x1b[K") == 0) ++clears;
  }
  EXPECT_EQ(escapes, clears) << progress.out;
}

}  // namespace
}  // namespace e2e
