// SPDX-License-Identifier: MIT
// gemimg never loses a user's file: an output that is the input is refused,
// every failed write is reported, a file-size limit is an ordinary failure,
// and a reader that goes away downstream ends the program quietly.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <png.h>

#include <algorithm>
#include <fstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/png_fixture.h"

namespace e2e {
namespace {

class SafetyTest : public E2eTest {
 protected:
  std::string sample(const std::string &name) const { return std::string(GEMIMG_SAMPLES) + "/" + name; }

  // Runs a shell command line with the program under test as $0.
  Outcome shell(const std::string &script, const std::vector<std::string> &arguments = {}) {
    std::vector<std::string> command = {"sh", "-c", script, GEMIMG_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
  }

  std::string text(const std::string &name) const {
    const Bytes bytes = readFile(path(name));
    return std::string(bytes.begin(), bytes.end());
  }
};

// Whatever name it has and however it is reached, the input is never the
// file that its conversion replaces; nothing is created either.
TEST_F(SafetyTest, AnOutputThatIsTheInputIsRefused) {
  const Bytes desktop = readFile(sample("desktop.img"));
  writeFile(path("scan.png"), desktop);  // an IMG with a PNG's name
  writeFile(path("same.img"), desktop);
  writeFile(path("same.pbm"), pbm({"1010", "0101"}));
  ASSERT_EQ(gemimg({"decode", sample("colours.img"), "-o", path("pic.img"), "--format", "png"}).status, 0);
  ASSERT_EQ(::symlink("same.img", path("link.png").c_str()), 0);
  ASSERT_EQ(::link(path("same.img").c_str(), path("hard.png").c_str()), 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string input, output;
  } cases[] = {
      {{"decode", path("scan.png")}, path("scan.png"), path("scan.png")},
      {{"encode", path("pic.img")}, path("pic.img"), path("pic.img")},
      {{"encode", path("same.pbm"), "-o", path("same.pbm")}, path("same.pbm"), path("same.pbm")},
      {{"decode", path("same.img"), "-o", path("same.img"), "--format", "png"}, path("same.img"), path("same.img")},
      {{"decode", path("same.img"), "-o", path("link.png")}, path("same.img"), path("link.png")},
      {{"decode", path("same.img"), "-o", path("hard.png")}, path("same.img"), path("hard.png")},
      {{"decode", path("link.png"), "-o", path("same.img"), "--format", "png"}, path("link.png"), path("same.img")},
      // Any input of the batch, not only the one converted.
      {{"decode", path("same.img"), path("scan.png"), "--out-dir", dir()}, path("scan.png"), path("scan.png")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments[1] + " -> " + c.output);
    const std::vector<std::string> before = listDirectory(dir());
    const Bytes input = readFile(c.input);
    const Outcome outcome = gemimg(c.arguments);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("the output " + c.output + " is the input file " + c.input), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(readFile(c.input) == input) << "the input changed";
    EXPECT_EQ(listDirectory(dir()), before);
  }
  // Standard input redirected from the very file named as the output.
  RunOptions redirected;
  redirected.stdinFile = path("scan.png");
  const Outcome fromStdin = gemimg({"decode", "-", "-o", path("scan.png")}, redirected);
  EXPECT_EQ(fromStdin.status, 1);
  EXPECT_NE(fromStdin.err.find("the output " + path("scan.png") + " is the input file standard input"),
            std::string::npos)
      << fromStdin.err;
  EXPECT_TRUE(readFile(path("scan.png")) == desktop) << "the input changed";
}

// Every output path flushes and checks what it wrote, standard output too.
TEST_F(SafetyTest, AFullStandardOutputIsAFailure) {
  ASSERT_EQ(::access("/dev/full", W_OK), 0);
  writeFile(path("in.pbm"), pbm({"1010", "0101"}));
  const std::vector<std::string> commands[] = {
      {"decode", sample("desktop.img"), "-o", "-", "--format", "png"},
      {"decode", sample("colours.img"), "-o", "-"},
      {"encode", path("in.pbm"), "-o", "-"},
      {"info", sample("desktop.img")},
      {"--help"},
  };
  for (const std::vector<std::string> &arguments : commands) {
    SCOPED_TRACE(arguments[0] + " " + arguments.back());
    RunOptions full;
    full.stdoutFile = "/dev/full";
    const Outcome outcome = gemimg(arguments, full);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("cannot write standard output: No space left on device"), std::string::npos)
        << outcome.err;
  }
}

// A reader that has seen enough (head) ends the program without a word, as
// it ends Netpbm's tools: by SIGPIPE, once every temporary is gone.
TEST_F(SafetyTest, AClosedPipeDownstreamEndsQuietly) {
  // Noise, so that PNG too is larger than a pipe widened to 1 MiB holds:
  // a program whose whole output fits in the pipe ends before head does.
  writeFile(path("big.pbm"), randomPbm(4000, 6000, 11));
  ASSERT_EQ(gemimg({"encode", path("big.pbm"), "-o", path("big.img")}).status, 0);
  for (const char *format : {"pnm", "png"}) {
    SCOPED_TRACE(format);
    const Outcome outcome =
        shell("{ \"$0\" decode \"$1\" -o - --format \"$2\" 2>\"$3\"; echo $? >\"$4\"; } | head -c 1 >/dev/null",
              {path("big.img"), format, path("err"), path("status")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(text("err"), "");
    EXPECT_EQ(text("status"), "141\n");
  }
  const Outcome encoded = shell("{ \"$0\" encode \"$1\" -o - 2>\"$2\"; echo $? >\"$3\"; } | head -c 1 >/dev/null",
                                {path("big.pbm"), path("err"), path("status")});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(text("err"), "");
  EXPECT_EQ(text("status"), "141\n");
  // info's lines, far more than the pipe holds, so that head has gone
  // before the last of them is written.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> arguments = {path("err"), path("status")};
    if (json) arguments.push_back("--json");
    arguments.insert(arguments.end(), 3000, sample("desktop.img"));
    const Outcome described = shell(
        "e=$1; s=$2; shift 2; { \"$0\" info \"$@\" 2>\"$e\"; echo $? >\"$s\"; } | head -c 1 >/dev/null", arguments);
    ASSERT_EQ(described.status, 0) << described.err;
    EXPECT_EQ(text("err"), "");
    EXPECT_EQ(text("status"), "141\n");
  }
}

// What SIGPIPE is in the process that starts gemimg, which gemimg inherits.
enum class InheritedSigpipe { Default, Blocked, Ignored };

// Starts command with standard output a pipe whose reader has gone already
// and standard error to errPath; returns the raw wait status.
int runIntoClosedPipe(const std::vector<std::string> &command, InheritedSigpipe inherited, const std::string &errPath) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  if (inherited == InheritedSigpipe::Blocked) sigaddset(&mask, SIGPIPE);
  if (inherited != InheritedSigpipe::Ignored) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // An ignored signal stays ignored across exec.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  std::vector<std::string> arguments = command;
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  ::sigaction(SIGPIPE, &before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string waitStatusText(int status) {
  if (status == -1) return "not started";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// A reader that has gone ends the program by SIGPIPE itself, as the
// parent's wait sees it (not an exit status of 141), whatever the
// disposition and mask that gemimg inherits; and after the first write that
// fails on standard output, nothing more is written, to either stream, not
// even a later file's error.
TEST_F(SafetyTest, AClosedReaderEndsTheProgramBySigpipeItself) {
  writeText(path("notes.txt"), "not a picture\n");
  writeFile(path("a.pbm"), randomPbm(64, 64, 3));
  const std::vector<std::string> module = {GEMIMG_PROGRAM, "--module", GEMIMG_MODULE_FILE};
  const std::vector<std::string> commands[] = {
      {"info", sample("desktop.img"), path("missing.img"), path("notes.txt"), sample("colours.img")},
      {"info", "--json", sample("desktop.img"), path("missing.img"), path("notes.txt")},
      {"decode", sample("desktop.img"), "-o", "-"},
      {"decode", sample("colours.img"), "-o", "-", "--format", "png"},
      {"encode", path("a.pbm"), "-o", "-"},
  };
  for (const InheritedSigpipe inherited :
       {InheritedSigpipe::Default, InheritedSigpipe::Blocked, InheritedSigpipe::Ignored}) {
    for (const std::vector<std::string> &arguments : commands) {
      SCOPED_TRACE(testing::Message() << arguments[0] << " " << arguments[1] << ", SIGPIPE "
                                      << (inherited == InheritedSigpipe::Default   ? "default"
                                          : inherited == InheritedSigpipe::Blocked ? "blocked"
                                                                                   : "ignored"));
      std::vector<std::string> command = module;
      command.insert(command.end(), arguments.begin(), arguments.end());
      const int status = runIntoClosedPipe(command, inherited, path("err"));
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << waitStatusText(status);
      EXPECT_EQ(text("err"), "");
    }
  }
  // The system calls: one write to standard output, which fails, and none
  // after it to either stream (a sanitizer's runtime may write elsewhere).
  ASSERT_TRUE(haveProgram("strace")) << "strace shows the system calls";
  std::vector<std::string> traced = {"strace", "-f",          "-qq", "-e",         "trace=write,writev",
                                     "-e",     "signal=none", "-o",  path("trace")};
  traced.insert(traced.end(), module.begin(), module.end());
  traced.insert(traced.end(), commands[0].begin(), commands[0].end());
  runIntoClosedPipe(traced, InheritedSigpipe::Default, path("err"));
  const std::string trace = text("trace");
  size_t writes = 0;
  for (const char *call : {"write(1,", "write(2,", "writev(1,", "writev(2,"}) {
    for (size_t at = trace.find(call); at != std::string::npos; at = trace.find(call, at + 1)) ++writes;
  }
  EXPECT_EQ(writes, 1u) << trace;
  EXPECT_NE(trace.find("EPIPE"), std::string::npos) << trace;
}

// A file-size limit makes a write fail with EFBIG instead of killing the
// program: a message, status 1, no temporary, the old file as it was.
TEST_F(SafetyTest, AFileSizeLimitIsAnOrdinaryWriteFailure) {
  writeFile(path("huge.pbm"), randomPbm(4000, 400, 5));
  writeText(path("out.img"), "an older file");
  ASSERT_EQ(gemimg({"encode", path("huge.pbm"), "-o", path("huge.img")}).status, 0);
  writeFile(path("mid.pbm"), randomPbm(4000, 1600, 6));
  ASSERT_EQ(gemimg({"encode", path("mid.pbm"), "-o", path("mid.img")}).status, 0);
  const struct {
    std::vector<std::string> arguments;
    std::string target;
  } cases[] = {
      {{"encode", path("huge.pbm"), "-o", path("out.img")}, path("out.img")},
      {{"decode", path("huge.img"), "-o", path("out.img"), "--format", "pbm"}, path("out.img")},
      // Image data past the PNG writer's buffer, short of the size that it
      // compresses in pieces: libpng's own writes fail.
      {{"decode", path("mid.img"), "-o", path("out.img"), "--format", "png"}, path("out.img")},
      {{"decode", path("mid.img"), "-o", "-", "--format", "png"}, "standard output"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const std::vector<std::string> before = listDirectory(dir());
    std::string script = "ulimit -f 100; exec \"$0\"";
    for (size_t i = 0; i < c.arguments.size(); ++i) {
      script += " \"$" + std::to_string(i + 1) + "\"";
    }
    const Outcome outcome = shell(script, c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("cannot write " + c.target + ": File too large"), std::string::npos) << outcome.err;
    EXPECT_EQ(text("out.img"), "an older file");
    EXPECT_EQ(listDirectory(dir()), before);
  }
}

// A large picture's room on the disk is asked for before it is written.
// Standard output that stops short, at a corrupt row or at a file-size
// limit, keeps no more of the disk than its bytes take.
TEST_F(SafetyTest, StandardOutputCutShortKeepsNoRoomPastItsEnd) {
  writeFile(path("noise.pbm"), randomPbm(4000, 3000, 9));
  ASSERT_EQ(gemimg({"encode", path("noise.pbm"), "-o", path("noise.img")}).status, 0);
  const Bytes whole = readFile(path("noise.img"));
  writeFile(path("cut.img"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  const struct {
    const char *limit;
    std::string input;
  } cases[] = {{"", path("cut.img")}, {"ulimit -f 20000;", path("noise.img")}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    // 36 MB of PPM, were it all written.
    const Outcome outcome = shell(std::string(c.limit) + " exec \"$0\" decode \"$1\" -o - --format ppm > \"$2\"",
                                  {c.input, path("out.ppm")});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    struct stat status {};
    ASSERT_EQ(::stat(path("out.ppm").c_str(), &status), 0);
    EXPECT_GT(status.st_size, 0);
    EXPECT_LT(status.st_size, 36000000);
    EXPECT_LE(uint64_t(status.st_blocks) * 512, uint64_t(status.st_size) + (1u << 20))
        << status.st_blocks * 512 << " bytes of the disk for a file of " << status.st_size;
  }
}

// Appended (>>) to a large file and cut short, standard output gives back
// exactly the room it asked for past the file's end: the file keeps what it
// had, gains the rows written, and holds no more of the disk than its
// bytes take.
TEST_F(SafetyTest, AnAppendCutShortGivesBackTheRoomItAskedFor) {
  writeFile(path("noise.pbm"), randomPbm(4000, 3000, 9));
  ASSERT_EQ(gemimg({"encode", path("noise.pbm"), "-o", path("noise.img")}).status, 0);
  const Bytes whole = readFile(path("noise.img"));
  writeFile(path("cut.img"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  const Bytes before = randomPbm(4000, 40000, 3);  // 20 MB of bytes that compress to nothing
  writeFile(path("out.ppm"), before);
  const Outcome outcome =
      shell("exec \"$0\" decode \"$1\" -o - --format ppm >> \"$2\"", {path("cut.img"), path("out.ppm")});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  struct stat status {};
  ASSERT_EQ(::stat(path("out.ppm").c_str(), &status), 0);
  EXPECT_GT(uint64_t(status.st_size), before.size() + 1000000);
  EXPECT_LT(status.st_size, 56000000);
  const uint64_t block = uint64_t(status.st_blksize);
  const uint64_t used = (uint64_t(status.st_size) + block - 1) / block * block;
  // One block more for the file system's own records of a large file.
  EXPECT_LE(uint64_t(status.st_blocks) * 512, used + block)
      << status.st_blocks * 512 << " bytes of the disk for a file of " << status.st_size;
  const Bytes after = readFile(path("out.ppm"));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

// A program killed part of the way runs no guard: the room it had asked for
// past the end of what it wrote is at most the window asked for at a time
// (4 MiB), not the whole picture's.
TEST_F(SafetyTest, AKilledDecodeLeavesAtMostAWindowOfRoomPastItsEnd) {
  writeFile(path("noise.pbm"), randomPbm(4000, 3000, 9));
  ASSERT_EQ(gemimg({"encode", path("noise.pbm"), "-o", path("noise.img")}).status, 0);
  const Bytes whole = readFile(path("noise.img"));
  writeFile(path("head.img"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 4)));
  // The first quarter of the file, then a pipe that stays open: the decode
  // waits there, its first rows written, until it is killed.
  const Outcome outcome = shell(
      "mkfifo \"$3\" && { ( cat \"$1\"; exec sleep 30 ) > \"$3\" & } && producer=$! && "
      "{ \"$0\" decode - -o - --format ppm < \"$3\" > \"$2\" & } && "
      "while [ ! -s \"$2\" ]; do sleep 0.05; done; sleep 0.2; kill -9 $!; kill $producer; wait; exit 0",
      {path("head.img"), path("out.ppm"), path("pipe")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  struct stat status {};
  ASSERT_EQ(::stat(path("out.ppm").c_str(), &status), 0);
  EXPECT_GT(status.st_size, 0);
  EXPECT_LE(uint64_t(status.st_blocks) * 512, uint64_t(status.st_size) + (5u << 20))
      << status.st_blocks * 512 << " bytes of the disk for a file of " << status.st_size;
}

// The README's batch example works as written: the output directory is
// made as mkdir -p makes it.
TEST_F(SafetyTest, TheOutputDirectoryIsCreated) {
  writeFile(path("a.pbm"), pbm({"10", "01"}));
  writeFile(path("b.pbm"), pbm({"11", "00"}));
  const Outcome made = gemimg({"encode", path("a.pbm"), path("b.pbm"), "--out-dir", path("imgs/deep/"), "-j", "8"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(listDirectory(path("imgs/deep")), (std::vector<std::string>{"a.img", "b.img"}));
  const Outcome again = gemimg({"decode", path("imgs/deep/a.img"), "--out-dir", path("imgs/deep")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(exists(path("imgs/deep/a.png")));
  const Outcome blocked = gemimg({"encode", path("a.pbm"), "--out-dir", path("a.pbm/imgs")});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("cannot create the directory " + path("a.pbm/imgs") + ": Not a directory"),
            std::string::npos)
      << blocked.err;
}

// --sync flushes the file before the rename and its directory after it,
// so that the new name survives a power failure as well as the bytes.
TEST_F(SafetyTest, SyncAlsoSyncsTheDirectoryAfterTheRename) {
  ASSERT_TRUE(haveProgram("strace")) << "strace shows the system calls";
  writeFile(path("in.pbm"), pbm({"10", "01"}));
  ::mkdir(path("out").c_str(), 0755);
  for (const char *command : {"encode", "decode"}) {
    SCOPED_TRACE(command);
    const std::string input = command == std::string("encode") ? path("in.pbm") : path("out/in.img");
    // LeakSanitizer cannot work under a tracer.
    RunOptions untracked;
    untracked.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    const Outcome traced = run({"strace", "-f", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o",
                                path("trace"), GEMIMG_PROGRAM, command, input, "--out-dir", path("out"), "--sync"},
                               untracked);
    ASSERT_EQ(traced.status, 0) << traced.err;
    const std::string trace = text("trace");
    const size_t renamed = trace.find("rename");
    ASSERT_NE(renamed, std::string::npos) << trace;
    EXPECT_NE(trace.rfind("sync(", renamed), std::string::npos) << "the file before the rename\n" << trace;
    EXPECT_NE(trace.find("sync(", renamed), std::string::npos) << "the directory after it\n" << trace;
    EXPECT_NE(trace.find("<" + path("out") + ">", renamed), std::string::npos) << trace;
  }
}

// A pipe is decoded as its bytes come, with nothing copied aside: the first
// rows go on while the producer still holds the pipe open (it waits here
// until they have come out, or 30 s), and no temporary directory is needed.
TEST_F(SafetyTest, APipeIsDecodedAsItsBytesCome) {
  const Outcome whole = gemimg({"decode", sample("desktop.img"), "-o", "-"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Outcome piped = shell(
      "{ cat \"$1\"; i=0; while [ ! -s \"$2\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done;"
      "  echo $i >\"$3\"; } | TMPDIR=/nonexistent \"$0\" decode - -o - | head -c 20 >\"$2\"",
      {sample("desktop.img"), path("first"), path("waited")});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(text("first"), whole.out.substr(0, 20));
  EXPECT_LT(std::stoi(text("waited")), 300) << "the rows waited for the end of the pipe";

  const Outcome all =
      shell("cat \"$1\" | TMPDIR=/nonexistent \"$0\" decode - -o - --format pnm", {sample("desktop.img")});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(all.out == whole.out);
}

// A fast producer of endless records fills neither the disk nor the memory:
// the records are read and dropped as they come, until the stream ends. A
// file-size limit far below the stream's size shows that none of it is
// written anywhere.
TEST_F(SafetyTest, AnEndlessPipeIsNotCopiedAside) {
  ::mkdir(path("tmp").c_str(), 0700);
  writeFile(path("header"), imgHeader(1000, 60000, 1));
  const Outcome outcome =
      shell("ulimit -f 1000; { cat \"$1\"; head -c 30000000 /dev/zero; } | TMPDIR=\"$2\" \"$0\" decode - -o \"$3\"",
            {path("header"), path("tmp"), path("out.png")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("standard input: truncated or corrupt row data in the first row"), std::string::npos)
      << outcome.err;
  EXPECT_TRUE(listDirectory(path("tmp")).empty());
  EXPECT_FALSE(exists(path("out.png")));
}

// encode -o - writes standard output itself: no scratch file that another
// user could have put in the way, and no temporary directory needed.
TEST_F(SafetyTest, EncodeWritesStandardOutputDirectly) {
  writeFile(path("in.pbm"), randomPbm(300, 50, 3));
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("file.img")}).status, 0);
  ::mkdir(path("tmp").c_str(), 0700);
  ::mkdir(path("tmp/gemimg-stdout.img").c_str(), 0700);
  ASSERT_EQ(::symlink(path("victim").c_str(), path("tmp/.gemimg-stdout.img.XXXXXX").c_str()), 0);
  for (const std::string &directory : {path("tmp"), std::string("/nonexistent")}) {
    SCOPED_TRACE(directory);
    RunOptions options;
    options.environment = {{"TMPDIR", directory}};
    const Outcome outcome = gemimg({"encode", path("in.pbm"), "-o", "-"}, options);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(Bytes(outcome.out.begin(), outcome.out.end()) == readFile(path("file.img")));
  }
  EXPECT_FALSE(exists(path("victim")));
}

// encode reads a pipe as its bytes come, with nothing copied aside: from
// standard input and from a named pipe, in every format it reads, with no
// temporary directory at all, and to the same file as from the file itself.
TEST_F(SafetyTest, EncodeReadsPipesWithoutATemporaryCopy) {
  PngPicture grey;
  grey.width = 5;
  grey.height = 3;
  grey.colorType = PNG_COLOR_TYPE_GRAY;
  grey.rows = {{0, 60, 120, 180, 240}, {255, 200, 100, 50, 0}, {10, 250, 10, 250, 10}};
  ASSERT_TRUE(writePng(path("in.png"), grey));
  // Read whole, then handed over a row at a time.
  grey.interlaced = true;
  ASSERT_TRUE(writePng(path("interlaced.png"), grey));
  PngPicture indexed;
  indexed.width = 4;
  indexed.height = 2;
  indexed.colorType = PNG_COLOR_TYPE_PALETTE;
  indexed.bitDepth = 2;
  indexed.rows = {{0x1B}, {0xE4}};
  indexed.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255};
  indexed.transparency = {255, 128, 255, 0};
  ASSERT_TRUE(writePng(path("indexed.png"), indexed));
  writeFile(path("in.pbm"), randomPbm(37, 5, 2));
  writeText(path("in.pgm"), std::string("P5\n3 2\n255\n\x10\x80\xF0\x00\x7F\xFF", 17));
  writeText(path("in.ppm"), "P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  200 200 200\n");
  writeText(path("in.pam"), std::string("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\n"
                                        "TUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x00\xFF\x00\x00\x80\xFF\xFF\x80",
                                        79));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  for (const char *name : {"in.png", "interlaced.png", "indexed.png", "in.pbm", "in.pgm", "in.ppm", "in.pam"}) {
    SCOPED_TRACE(name);
    const Outcome direct = gemimg({"encode", path(name), "-o", path("file.img")});
    ASSERT_EQ(direct.status, 0) << direct.err;
    const Outcome piped =
        shell("cat \"$1\" | TMPDIR=/nonexistent \"$0\" encode - -o \"$2\"", {path(name), path("stdin.img")});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(readFile(path("stdin.img")) == readFile(path("file.img")));
    // The producer is let go even if gemimg never opened its end.
    const Outcome named = shell(
        "cat \"$1\" >\"$2\" & TMPDIR=/nonexistent \"$0\" encode \"$2\" -o \"$3\"; s=$?;"
        " exec 3<>\"$2\"; wait; exit $s",
        {path(name), path("pipe"), path("named.img")});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(readFile(path("named.img")) == readFile(path("file.img")));
  }
}

// A producer that keeps its pipe open after the picture (it waits here
// until the output is there, or 10 s): the picture is encoded once its last
// row has come, without waiting for the end of the stream.
TEST_F(SafetyTest, EncodeDoesNotWaitForTheEndOfAPipe) {
  PngPicture grey;
  grey.width = 3;
  grey.height = 2;
  grey.colorType = PNG_COLOR_TYPE_GRAY;
  grey.rows = {{0, 128, 255}, {255, 128, 0}};
  ASSERT_TRUE(writePng(path("in.png"), grey));
  writeFile(path("in.pbm"), randomPbm(300, 40, 9));
  for (const char *name : {"in.pbm", "in.png"}) {
    SCOPED_TRACE(name);
    ::unlink(path("out.img").c_str());
    const Outcome outcome = shell(
        "{ cat \"$1\"; i=0; while [ ! -s \"$2\" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done;"
        "  echo $i >\"$3\"; } | \"$0\" encode - -o \"$2\"",
        {path(name), path("out.img"), path("waited")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_LT(std::stoi(text("waited")), 100) << "the encode waited for the end of the pipe";
    const Outcome direct = gemimg({"encode", path(name), "-o", path("file.img")});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_TRUE(readFile(path("out.img")) == readFile(path("file.img")));
  }
}

// A picture far larger than the file-size limit, through a pipe: the rows
// go to the module as they come and none is written aside, so only the
// small IMG of a white page is written.
TEST_F(SafetyTest, EncodeCopiesNoPipeAside) {
  ::mkdir(path("tmp").c_str(), 0700);
  const Outcome outcome = shell(
      "ulimit -f 1000; { printf 'P4\\n8000 4000\\n'; head -c 4000000 /dev/zero; } |"
      " TMPDIR=\"$1\" \"$0\" encode - -o \"$2\"",
      {path("tmp"), path("out.img")});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(listDirectory(path("tmp")).empty());
  EXPECT_GT(readFile(path("out.img")).size(), 16u);
  EXPECT_LT(readFile(path("out.img")).size(), 100000u);
}

// Extended headers other than the XIMG ones gemimg reads are refused; the
// message says what was found rather than "not a GEM IMG file".
TEST_F(SafetyTest, AnExtendedHeaderIsNamed) {
  struct Case {
    uint8_t words;
    uint8_t planes;
    const char *tag;
    const char *words_said;
  };
  const Case cases[] = {
      {23, 2, "XIMG", "an XIMG file of 2 planes, which this module does not read"},
      {12, 4, "GEMX", "a GEM IMG file with an extended header of 12 words, which this module does not read"},
  };
  for (const Case &c : cases) {
    Bytes header = imgHeader(16, 1, c.planes);
    header[3] = c.words;
    const std::string tag = c.tag;
    header.insert(header.end(), tag.begin(), tag.end());
    header.resize(size_t{c.words} * 2 + 4, 0);
    writeFile(path("x.img"), header);
    for (const char *command : {"info", "decode"}) {
      SCOPED_TRACE(std::string(command) + " " + c.tag);
      const Outcome outcome = gemimg({command, path("x.img")});
      EXPECT_EQ(outcome.status, 1);
      EXPECT_NE(outcome.err.find(path("x.img") + ": " + c.words_said), std::string::npos) << outcome.err;
    }
  }
}

}  // namespace
}  // namespace e2e
