// SPDX-License-Identifier: MIT
// How gemimg puts an output in place: what replaces an existing file and
// what does not, names that denote its own descriptors, two spellings of one
// output, closed standard descriptors, a file or link that appears or changes
// while the picture is converted, a close that fails, and signals.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class PublishTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    ::mkdir(path("out").c_str(), 0755);
  }

  std::string sample(const std::string &name) const { return std::string(GEMIMG_SAMPLES) + "/" + name; }

  // Runs a shell command line with the program under test as $0.
  Outcome shell(const std::string &script, const std::vector<std::string> &arguments = {},
                const RunOptions &options = {}) {
    std::vector<std::string> command = {"sh", "-c", script, GEMIMG_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, options);
  }

  std::string text(const std::string &name) const {
    const Bytes bytes = readFile(path(name));
    return std::string(bytes.begin(), bytes.end());
  }

  // The hidden files (temporaries) in a directory.
  std::vector<std::string> hidden(const std::string &directory) const {
    std::vector<std::string> names;
    for (const std::string &name : listDirectory(directory)) {
      if (name[0] == '.') names.push_back(name);
    }
    return names;
  }

  // A picture of many rows, split so that its first part holds the header
  // and a few rows: head.img and tail.img, and whole.img.
  void splitPicture() {
    writeFile(path("noise.pbm"), randomPbm(1000, 400, 4));
    ASSERT_EQ(gemimg({"encode", path("noise.pbm"), "-o", path("whole.img")}).status, 0);
    const Bytes whole = readFile(path("whole.img"));
    const auto middle = whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 4);
    writeFile(path("head.img"), Bytes(whole.begin(), middle));
    writeFile(path("tail.img"), Bytes(middle, whole.end()));
  }

  // Runs gemimg (after `prefix`, such as strace) with standard input from
  // a pipe that gives head.img, then waits until `action` (shell) has run,
  // which it runs once a temporary exists in out/, then gives tail.img.
  // Returns gemimg's outcome, its standard error in the file err. No core
  // file is left by the signals that dump one.
  Outcome stalled(const std::vector<std::string> &arguments, const std::string &action,
                  const std::string &prefix = "") {
    std::vector<std::string> all = {dir(), action, prefix};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // LeakSanitizer cannot work under a tracer.
    RunOptions untracked;
    untracked.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    return shell(
        "d=$1; action=$2; prefix=$3; shift 3; ulimit -c 0; mkfifo \"$d/pipe\" || exit 99;"
        "{ cat \"$d/head.img\"; i=0; while [ ! -e \"$d/go\" ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done;"
        "  cat \"$d/tail.img\"; } > \"$d/pipe\" & producer=$!;"
        "$prefix \"$0\" \"$@\" < \"$d/pipe\" 2>\"$d/err\" & pid=$!;"
        "i=0; until ls -A \"$d/out\" | grep -q '^\\.'; do sleep 0.02; i=$((i+1)); [ $i -lt 500 ] || exit 98; done;"
        "eval \"$action\"; touch \"$d/go\"; wait $pid; s=$?; kill $producer 2>/dev/null; wait;"
        "rm -f \"$d/go\" \"$d/pipe\"; exit $s",
        all, untracked);
  }
};

// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are gemimg's own
// descriptors: written through as -o - is, never renamed over the file
// behind them, so that what the shell put around the picture stays.
TEST_F(PublishTest, ANameOfAnOpenDescriptorIsWrittenThrough) {
  const Outcome direct = gemimg({"decode", sample("desktop.img"), "-o", "-"});
  ASSERT_EQ(direct.status, 0) << direct.err;
  writeFile(path("in.pbm"), pbm({"1100", "0011"}));
  const Outcome encoded = gemimg({"encode", path("in.pbm"), "-o", "-"});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  const struct {
    std::string script, expected;
  } cases[] = {
      {"printf 'log\\n' > \"$2\"; \"$0\" decode \"$1\" -o /dev/stdout >> \"$2\"", "log\n" + direct.out},
      {"{ echo header; \"$0\" decode \"$1\" -o /dev/stdout --format pbm; echo footer; } > \"$2\"",
       "header\n" + direct.out + "footer\n"},
      {"{ echo header >&2; \"$0\" decode \"$1\" -o /dev/stderr --format pnm; echo footer >&2; } 2> \"$2\"",
       "header\n" + direct.out + "footer\n"},
      {"echo header > \"$2\"; \"$0\" decode \"$1\" -o /dev/fd/3 --format pnm 3>> \"$2\"", "header\n" + direct.out},
      {"echo header > \"$2\"; \"$0\" decode \"$1\" -o /proc/self/fd/4 --format pnm 4>> \"$2\"",
       "header\n" + direct.out},
      {"ln -s /dev/stdout \"$2.link\"; echo header > \"$2\"; \"$0\" decode \"$1\" -o \"$2.link\" --format pnm >> "
       "\"$2\"",
       "header\n" + direct.out},
      {"echo header > \"$2\"; \"$0\" encode \"$3\" -o /dev/stdout >> \"$2\"", "header\n" + encoded.out},
      {"echo header > \"$2\"; \"$0\" encode \"$3\" -o /dev/fd/5 5>> \"$2\"", "header\n" + encoded.out},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.script);
    ::unlink(path("log.txt").c_str());
    const Outcome outcome = shell(c.script, {sample("desktop.img"), path("log.txt"), path("in.pbm")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(text("log.txt") == c.expected) << text("log.txt").substr(0, 40);
    EXPECT_TRUE(hidden(dir()).empty());
  }
}

// One output spelt two ways is one output: the batch is refused before
// anything is written, as for two equal names.
TEST_F(PublishTest, TwoSpellingsOfOneOutputAreRefused) {
  ::mkdir(path("sub").c_str(), 0755);
  ::mkdir(path("real").c_str(), 0755);
  ASSERT_EQ(::symlink("real", path("alias").c_str()), 0);
  writeFile(path("a.pbm"), pbm({"10", "01"}));
  writeFile(path("a.pnm"), pbm({"11", "00"}));
  writeFile(path("real/b.pbm"), pbm({"10", "01"}));
  writeFile(path("real/b.pgm"), pbm({"11", "00"}));
  const std::vector<std::string> cases[] = {
      {"a.pbm", dir() + "/a.pnm"},
      {"a.pbm", "sub/../a.pnm"},
      {"a.pbm", ".//a.pnm"},
      {"real/b.pbm", "alias/b.pgm"},
  };
  for (const std::vector<std::string> &inputs : cases) {
    SCOPED_TRACE(inputs[1]);
    const Outcome outcome = shell("cd \"$1\" && \"$0\" encode \"$2\" \"$3\"", {dir(), inputs[0], inputs[1]});
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_NE(outcome.err.find("two inputs would both be written to"), std::string::npos) << outcome.err;
    EXPECT_FALSE(exists(path("a.img")));
    EXPECT_FALSE(exists(path("real/b.img")));
  }
}

// A closed standard error or output is held open on /dev/null at once, so
// that no output file takes its number and the messages land in no
// picture; a conversion to a file needs no standard output at all.
TEST_F(PublishTest, ClosedStandardDescriptorsTakeNoFile) {
  std::vector<std::string> arguments = {"decode", "--out-dir", path("out"), "-n", "-j", "8"};
  for (int i = 0; i < 12; ++i) {
    const std::string name = path("p" + std::to_string(i) + ".img");
    if (i % 3 == 0) {
      writeText(name, "not a picture at all, but long enough to be read");
    } else {
      ASSERT_EQ(run({"cp", sample(i % 2 ? "desktop.img" : "colours.img"), name}).status, 0);
    }
    if (i % 4 == 1) writeText(path("out/p" + std::to_string(i) + ".png"), "kept");
    arguments.push_back(name);
  }
  const Outcome reference = gemimg({"decode", sample("desktop.img"), "-o", path("desktop.png")});
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(gemimg({"decode", sample("colours.img"), "-o", path("colours.png")}).status, 0);
  EXPECT_EQ(shell("exec 2>&-; exec \"$0\" \"$@\"", arguments).status, 1);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::string output = path("out/p" + std::to_string(i) + ".png");
    if (i % 4 == 1) {
      EXPECT_EQ(text("out/p" + std::to_string(i) + ".png"), "kept");
    } else if (i % 3 == 0) {
      EXPECT_FALSE(exists(output));
    } else {
      EXPECT_TRUE(readFile(output) == readFile(path(i % 2 ? "desktop.png" : "colours.png")))
          << readFile(output).size() << " bytes";
    }
  }
  const Outcome toFile = shell("exec >&-; exec \"$0\" decode \"$1\" -o \"$2\"", {sample("desktop.img"), path("x.png")});
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.err, "");
  EXPECT_TRUE(readFile(path("x.png")) == readFile(path("desktop.png")));
  const Outcome noInput = shell("exec <&-; exec \"$0\" encode \"$1\" -o \"$2\"", {path("x.png"), path("x.img")});
  EXPECT_EQ(noInput.status, 0) << noInput.err;
  // What is meant for standard output still fails there.
  const Outcome info = shell("exec >&-; exec \"$0\" info \"$1\"", {sample("desktop.img")});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find("cannot write standard output: Bad file descriptor"), std::string::npos) << info.err;
}

// A name that gemimg makes up (no -o) never replaces a file: decoding and
// encoding again would otherwise turn a sixteen-colour original into a
// one-plane one. -n skips it quietly; --force replaces it; -o replaces as
// cp does.
TEST_F(PublishTest, AMadeUpNameNeverReplacesAFile) {
  ASSERT_EQ(run({"cp", sample("colours.img"), path("colours.img")}).status, 0);
  const Bytes original = readFile(path("colours.img"));
  ASSERT_EQ(gemimg({"decode", path("colours.img")}).status, 0);
  const Bytes png = readFile(path("colours.png"));
  ASSERT_EQ(run({"cp", path("colours.png"), path("out/colours.png")}).status, 0);
  ASSERT_EQ(run({"cp", path("colours.img"), path("out/colours.img")}).status, 0);
  const struct {
    std::vector<std::string> arguments;
    std::string target;
  } refused[] = {
      {{"encode", path("colours.png")}, path("colours.img")},
      {{"decode", path("colours.img")}, path("colours.png")},
      {{"encode", path("colours.png"), "--out-dir", path("out")}, path("out/colours.img")},
      {{"decode", path("colours.img"), "--out-dir", path("out")}, path("out/colours.png")},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const Bytes before = readFile(c.target);
    const Outcome outcome = gemimg(c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "gemimg: " + c.target + ": exists; --force replaces it, -n skips it\n");
    EXPECT_TRUE(readFile(c.target) == before);
    std::vector<std::string> skipping = c.arguments;
    skipping.push_back("-n");
    const Outcome skipped = gemimg(skipping);
    EXPECT_EQ(skipped.status, 0);
    EXPECT_EQ(skipped.err, "gemimg: " + c.target + ": exists; kept (--no-clobber)\n");
    EXPECT_TRUE(readFile(c.target) == before);
    EXPECT_TRUE(hidden(path("out")).empty() && hidden(dir()).empty());
  }
  EXPECT_TRUE(readFile(path("colours.img")) == original);
  const Outcome forced = gemimg({"encode", path("colours.png"), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_FALSE(readFile(path("colours.img")) == original);
  // Named with -o, a file is replaced as cp replaces it.
  const Outcome named = gemimg({"decode", path("colours.img"), "-o", path("colours.png")});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_FALSE(readFile(path("colours.png")) == png);
  // The help of both commands says so.
  for (const char *command : {"decode", "encode"}) {
    const Outcome help = gemimg({command, "--help"});
    EXPECT_NE(help.out.find("one made from IN's name stays and the file fails"), std::string::npos) << help.out;
  }
  const Outcome both = gemimg({"decode", path("colours.img"), "-n", "--force"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("-n and --force exclude each other"), std::string::npos) << both.err;
}

// A file that the user could not open for writing is not replaced without
// --force, whichever command; --force replaces it, and it stays read-only.
// Permissions do not hold for root, who runs the tests in CI containers;
// there gemimg runs as nobody.
TEST_F(PublishTest, AWriteProtectedFileIsReplacedOnlyByForce) {
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  ASSERT_EQ(run({"cp", sample("desktop.img"), path("in.img")}).status, 0);
  writeText(path("out/ro.png"), "protected");
  writeText(path("out/ro.img"), "protected");
  for (const char *name : {"in.pbm", "in.img", "out/ro.png", "out/ro.img"}) ::chmod(path(name).c_str(), 0444);
  ::chmod(dir().c_str(), 0755);
  ::chmod(path("out").c_str(), 0777);
  std::vector<std::string> asUser;
  if (::geteuid() == 0) {
    ASSERT_TRUE(haveProgram("setpriv")) << "util-linux's setpriv runs gemimg as nobody";
    asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const struct {
    std::vector<std::string> arguments;
    std::string target;
  } cases[] = {
      {{"decode", path("in.img"), "-o", path("out/ro.png")}, "out/ro.png"},
      {{"encode", path("in.pbm"), "-o", path("out/ro.img")}, "out/ro.img"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> command = asUser;
    command.push_back(GEMIMG_PROGRAM);
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const Outcome refused = run(command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "gemimg: " + path(c.target) + ": write-protected; --force replaces it\n");
    EXPECT_EQ(text(c.target), "protected");
    command.push_back("--force");
    const Outcome forced = run(command);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(text(c.target), "protected");
    struct stat status {};
    ASSERT_EQ(::stat(path(c.target).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    EXPECT_TRUE(hidden(path("out")).empty());
  }
}

// A symbolic link to nothing is left as it is, as cp leaves it: refused
// when named, kept under -n, replaced by --force.
TEST_F(PublishTest, ADanglingLinkIsNotWrittenThrough) {
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  ASSERT_EQ(::symlink("nowhere.img", path("out/link.img").c_str()), 0);
  const Outcome named = gemimg({"encode", path("in.pbm"), "-o", path("out/link.img")});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "gemimg: " + path("out/link.img") +
                           ": not writing through the dangling symbolic link; --force replaces the link\n");
  const Outcome kept = gemimg({"encode", path("in.pbm"), "-o", path("out/link.img"), "-n"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(kept.err, "gemimg: " + path("out/link.img") + ": exists; kept (--no-clobber)\n");
  ASSERT_EQ(::symlink("nowhere.img", path("in.img").c_str()), 0);
  const Outcome madeUp = gemimg({"encode", path("in.pbm")});
  EXPECT_EQ(madeUp.status, 1);
  EXPECT_NE(madeUp.err.find("in.img: exists; --force replaces it"), std::string::npos) << madeUp.err;
  for (const char *name : {"out/link.img", "in.img"}) {
    struct stat status {};
    ASSERT_EQ(::lstat(path(name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
  }
  EXPECT_FALSE(exists(path("out/nowhere.img")));
  EXPECT_FALSE(exists(path("nowhere.img")));
  const Outcome forced = gemimg({"encode", path("in.pbm"), "-o", path("out/link.img"), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  struct stat status {};
  ASSERT_EQ(::lstat(path("out/link.img").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

// What appears under the output's name while the picture is converted is
// kept, under -n and under a made-up name alike: the file is published
// without replacing, also where the file system can only link (a rename
// without replacing refused with EINVAL, as NFS refuses it).
TEST_F(PublishTest, AFileThatAppearsMeanwhileIsKept) {
  splitPicture();
  std::vector<std::string> ways = {""};
  if (haveProgram("strace")) ways.push_back("strace -f -o /dev/null -e inject=renameat2:error=EINVAL");
  for (const std::string &way : ways) {
    SCOPED_TRACE(way.empty() ? "rename" : "link");
    const struct {
      std::vector<std::string> arguments;
      int status;
      std::string message;
    } cases[] = {
        {{"decode", "-", "-o", path("out/x.pbm"), "-n"}, 0, path("out/x.pbm") + ": exists; kept (--no-clobber)"},
        {{"decode", "-", "--out-dir", path("out"), "--format", "pbm"},
         1,
         path("out/stdin.pbm") + ": exists; --force replaces it, -n skips it"},
        {{"decode", "-", "--out-dir", path("out"), "--format", "pbm", "-n"},
         0,
         path("out/stdin.pbm") + ": exists; kept (--no-clobber)"},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.message);
      const std::string name = c.arguments[2] == "-o" ? "out/x.pbm" : "out/stdin.pbm";
      const Outcome outcome = stalled(c.arguments, "echo meanwhile > \"$d/" + name + "\"", way);
      EXPECT_EQ(outcome.status, c.status) << text("err");
      EXPECT_EQ(text("err"), "gemimg: " + c.message + "\n");
      EXPECT_EQ(text(name), "meanwhile\n");
      EXPECT_TRUE(hidden(path("out")).empty());
      ::unlink(path(name).c_str());
    }
    // And where nothing appeared, the file is there whole, once.
    const Outcome made = stalled({"decode", "-", "-o", path("out/x.pbm"), "-n"}, "", way);
    EXPECT_EQ(made.status, 0) << text("err");
    EXPECT_EQ(listDirectory(path("out")), std::vector<std::string>{"x.pbm"});
    ::unlink(path("out/x.pbm").c_str());
  }
}

// A rename that fails for another reason than the file system's lack of
// it is a failed write, and so is a link that fails after it.
TEST_F(PublishTest, AFailedPublishIsAFailedWrite) {
  if (!haveProgram("strace")) GTEST_SKIP() << "strace makes the system calls fail";
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  const struct {
    std::string injected, message;
  } cases[] = {
      {"inject=renameat2:error=EIO", "Input/output error"},
      {"inject=renameat2:error=EINVAL,inject=linkat:error=ENOSPC", "No space left on device"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.injected);
    RunOptions untracked;
    untracked.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null"};
    for (size_t at = 0, comma = 0; at < c.injected.size(); at = comma + 1) {
      comma = c.injected.find(',', at);
      if (comma == std::string::npos) comma = c.injected.size();
      command.insert(command.end(), {"-e", c.injected.substr(at, comma - at)});
    }
    command.insert(command.end(), {GEMIMG_PROGRAM, "encode", path("in.pbm"), "--out-dir", path("out")});
    const Outcome outcome = run(command, untracked);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "gemimg: cannot write " + path("out/in.img") + ": " + c.message + "\n");
    EXPECT_TRUE(listDirectory(path("out")).empty());
  }
}

// The PNM output's name waits for the picture's planes, but an output that
// is an input is still refused before anything of the batch is written;
// a four-plane picture named .pbm goes to .ppm, which is no input.
TEST_F(PublishTest, APnmOutputThatIsAnInputIsRefusedFirst) {
  ASSERT_EQ(run({"cp", sample("desktop.img"), path("a.pbm")}).status, 0);
  ASSERT_EQ(run({"cp", sample("desktop.img"), path("first.img")}).status, 0);
  ASSERT_EQ(run({"cp", sample("colours.img"), path("c.pbm")}).status, 0);
  const Bytes input = readFile(path("a.pbm"));
  const std::vector<std::string> cases[] = {
      {"decode", path("a.pbm"), "--format", "pnm"},
      {"decode", path("a.pbm"), "--format", "pnm", "--out-dir", dir()},
      {"decode", path("first.img"), path("a.pbm"), "--format", "pnm", "-j", "1"},
      {"decode", path("first.img"), path("a.pbm"), "--format", "pbm", "-j", "1"},
  };
  for (const std::vector<std::string> &arguments : cases) {
    SCOPED_TRACE(arguments[2] + " " + arguments.back());
    const Outcome outcome = gemimg(arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("the output " + path("a.pbm") + " is the input file " + path("a.pbm")),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(readFile(path("a.pbm")) == input);
    EXPECT_FALSE(exists(path("first.pbm")));
  }
  const Outcome colour = gemimg({"decode", path("c.pbm"), "--format", "pnm"});
  EXPECT_EQ(colour.status, 0) << colour.err;
  EXPECT_TRUE(exists(path("c.ppm")));
}

// The output-is-input check knows a file by its device and its inode: a
// file of another file system with the same inode number is not the input.
// Two fresh tmpfs mounts number their first files alike.
TEST_F(PublishTest, AnInputIsKnownByDeviceAndInode) {
  std::vector<std::string> unshare = {"unshare", "--mount"};
  if (::geteuid() != 0) unshare.push_back("--map-root-user");
  std::vector<std::string> mountOnly = unshare;
  mountOnly.insert(mountOnly.end(), {"sh", "-c", "mount -t tmpfs none \"$0\"", dir()});
  const Outcome probe = run(mountOnly);
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace to mount two tmpfs in: " << probe.err;
  ::mkdir(path("a").c_str(), 0755);
  ::mkdir(path("b").c_str(), 0755);
  std::vector<std::string> command = unshare;
  command.insert(command.end(),
                 {"sh", "-c",
                  // One script, its lines joined.
                  // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                  "mount -t tmpfs none \"$1/a\" && mount -t tmpfs none \"$1/b\" && cp \"$2\" \"$1/a/in.img\" &&"
                  " echo old > \"$1/b/out.png\" && [ $(stat -c %i \"$1/a/in.img\") = $(stat -c %i \"$1/b/out.png\") ]"
                  " || exit 99; \"$0\" decode \"$1/a/in.img\" -o \"$1/b/out.png\"; s=$?;"
                  " head -c 4 \"$1/b/out.png\" | od -An -c; exit $s",
                  GEMIMG_PROGRAM, dir(), sample("desktop.img")});
  const Outcome outcome = run(command);
  ASSERT_NE(outcome.status, 99) << "the two files do not share an inode number";
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("P   N   G"), std::string::npos) << outcome.out;
}

// A close of the temporary that fails (a quota or network file system may
// report a failed write only there) leaves the old file as it was.
TEST_F(PublishTest, AFailedCloseOfTheTemporaryPublishesNothing) {
  writeFile(path("in.pbm"), randomPbm(300, 40, 6));
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("in.img")}).status, 0);
  const struct {
    std::vector<std::string> arguments;
    std::string target;
  } cases[] = {
      {{"encode", path("in.pbm"), "-o", path("out/x.img")}, path("out/x.img")},
      {{"decode", path("in.img"), "-o", path("out/x.png")}, path("out/x.png")},
      {{"decode", path("in.img"), "-o", path("out/x.pbm")}, path("out/x.pbm")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    writeText(c.target, "old");
    RunOptions failing;
    failing.environment = {{"LD_PRELOAD", CLOSE_FAILURE_SHIM},
                           {"GEMIMG_TEST_FAILING_CLOSE", path("out")},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    const Outcome outcome = gemimg(c.arguments, failing);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "gemimg: cannot write " + c.target + ": Disk quota exceeded\n");
    EXPECT_EQ(text(c.target.substr(dir().size() + 1)), "old");
    EXPECT_TRUE(hidden(path("out")).empty());
  }
}

// Every signal whose default action ends the program removes the
// temporary and then ends it so; one ignored from the start stays ignored.
TEST_F(PublishTest, EveryEndingSignalRemovesTheTemporary) {
  splitPicture();
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,  SIGUSR2,
                         SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN, SIGABRT};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    // A shell starts a job in the background with SIGINT and SIGQUIT
    // ignored; env gives them back their default.
    const Outcome outcome = stalled({"decode", "-", "-o", path("out/x.pbm")},
                                    "kill -" + std::to_string(signal) + " $pid", "env --default-signal");
    EXPECT_EQ(outcome.status, 128 + signal) << text("err");
    EXPECT_TRUE(listDirectory(path("out")).empty());
    ::unlink(path("out/x.pbm").c_str());
  }
  const Outcome ignored = stalled({"decode", "-", "-o", path("out/x.pbm")}, "kill -HUP $pid; sleep 0.2", "nohup");
  EXPECT_EQ(ignored.status, 0) << text("err");
  EXPECT_EQ(listDirectory(path("out")), std::vector<std::string>{"x.pbm"});
}

// Killed at any moment, a batch on many threads leaves no temporary.
TEST_F(PublishTest, AKilledBatchLeavesNoTemporary) {
  std::vector<std::string> arguments = {"decode", "--out-dir", path("out"), "-j", "8", "-q", "--format", "pbm"};
  for (int i = 0; i < 64; ++i) {
    const std::string name = path("p" + std::to_string(i) + ".img");
    ASSERT_EQ(run({"cp", sample("desktop.img"), name}).status, 0);
    arguments.push_back(name);
  }
  std::vector<std::string> all = {path("out")};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const Outcome outcome = shell(
      "out=$1; shift; for i in $(seq 30); do rm -f \"$out\"/*; \"$0\" \"$@\" & sleep 0.00$i; kill -TERM $! 2>/dev/null;"
      " wait; ls -A \"$out\" | grep '^\\.' && exit 1; done; exit 0",
      all);
  EXPECT_EQ(outcome.status, 0) << "left behind: " << outcome.out;
}

// The output's directory is opened once: re-pointed meanwhile, a link to
// it changes nothing, and the temporary is published where it was made.
TEST_F(PublishTest, ADirectoryLinkRepointedMeanwhileChangesNothing) {
  splitPicture();
  ::mkdir(path("out/one").c_str(), 0755);
  ::mkdir(path("two").c_str(), 0755);
  ASSERT_EQ(::symlink(path("out/one").c_str(), path("link").c_str()), 0);
  const Outcome outcome = shell(
      "d=$1; mkfifo \"$d/pipe\"; { cat \"$d/head.img\"; while [ ! -e \"$d/go\" ]; do sleep 0.02; done;"
      " cat \"$d/tail.img\"; } > \"$d/pipe\" & \"$0\" decode - -o \"$d/link/x.pbm\" < \"$d/pipe\" & pid=$!;"
      "i=0; until ls -A \"$d/out/one\" | grep -q '^\\.'; do sleep 0.02; i=$((i+1)); [ $i -lt 500 ] || exit 98; done;"
      "ln -sfn \"$d/two\" \"$d/link\"; touch \"$d/go\"; wait $pid; s=$?; wait; exit $s",
      {dir()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(listDirectory(path("out/one")), std::vector<std::string>{"x.pbm"});
  EXPECT_TRUE(listDirectory(path("two")).empty());
}

// Any name that the directory takes is an output's name, up to 255 bytes.
TEST_F(PublishTest, TheLongestNamesAreOutputs) {
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  for (const size_t length : {size_t{248}, size_t{251}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".img";
    const Outcome outcome = gemimg({"encode", path("in.pbm"), "-o", path("out/" + name)});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(exists(path("out/" + name)));
  }
}

}  // namespace
}  // namespace e2e
