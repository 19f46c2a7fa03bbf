// SPDX-License-Identifier: MIT
// Several files on several threads give the same bytes as one at a time.
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class BatchTest : public E2eTest {};

TEST_F(BatchTest, ParallelRunsGiveTheSameBytesAsOneAtATime) {
  std::vector<std::string> pictures;
  for (uint32_t i = 0; i < 24; ++i) {
    const std::string name = path("p" + std::to_string(i) + ".pbm");
    writeFile(name, randomPbm(1 + i * 37, 5 + i % 7, 1000 + i));
    pictures.push_back(name);
  }
  for (const char *sub : {"parallel", "single", "decoded", "decodedSingle"}) {
    ASSERT_EQ(run({"mkdir", path(sub)}).status, 0);
  }
  std::vector<std::string> arguments = {"encode", "--out-dir", path("parallel"), "-j", "8"};
  arguments.insert(arguments.end(), pictures.begin(), pictures.end());
  const Outcome parallel = gemimg(arguments);
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  // Standard error is no terminal here: no progress line.
  EXPECT_EQ(parallel.err, "");
  // One at a time, each flushed to the disk: the same bytes either way.
  for (const std::string &picture : pictures) {
    ASSERT_EQ(gemimg({"encode", picture, "--out-dir", path("single"), "-j", "1", "--sync"}).status, 0);
  }
  const std::vector<std::string> made = listDirectory(path("parallel"));
  ASSERT_EQ(made.size(), pictures.size());
  ASSERT_EQ(made, listDirectory(path("single")));
  std::vector<std::string> images;
  for (const std::string &name : made) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(path("parallel/" + name)), readFile(path("single/" + name)));
    images.push_back(path("parallel/" + name));
  }

  arguments = {"decode", "--out-dir", path("decoded"), "--format", "pbm"};
  arguments.insert(arguments.end(), images.begin(), images.end());
  ASSERT_EQ(gemimg(arguments).status, 0);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string name = "p" + std::to_string(i) + ".pbm";
    EXPECT_EQ(readFile(path("decoded/" + name)), readFile(pictures[i])) << name;
  }
}

TEST_F(BatchTest, OneBadFileDoesNotStopTheOthers) {
  writeFile(path("a.pbm"), pbm({"1100"}));
  writeText(path("b.pbm"), "P4\n8 8\n");
  writeFile(path("c.pbm"), pbm({"0011"}));
  ASSERT_EQ(run({"mkdir", path("out")}).status, 0);
  const Outcome outcome = gemimg({"encode", path("a.pbm"), path("b.pbm"), path("c.pbm"), "--out-dir", path("out")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "gemimg: " + path("b.pbm") + ": truncated: the pixel data ends in row 0 of 8\n");
  EXPECT_EQ(listDirectory(path("out")), (std::vector<std::string>{"a.img", "c.img"}));
}

// A worker thread that the system will not start (a process limit, a
// container's pids limit) leaves the batch to the threads that did start,
// the main thread at the least: every file is done, nothing is left behind.
TEST_F(BatchTest, AThreadThatCannotStartLeavesItsFilesToTheOthers) {
  ASSERT_TRUE(haveProgram("strace")) << "strace makes the system refuse a thread";
  std::vector<std::string> pictures;
  for (uint32_t i = 0; i < 6; ++i) {
    pictures.push_back(path("p" + std::to_string(i) + ".pbm"));
    writeFile(pictures.back(), randomPbm(40 + i, 30, 77 + i));
  }
  // The first thread asked for starts (or none does); every later one fails.
  for (const char *refused : {"1+", "2+"}) {
    SCOPED_TRACE(std::string("clone3 refused from call ") + refused);
    const std::string out = path(std::string("out") + refused);
    std::vector<std::string> command = {"strace",       "-f",
                                        "-o",           "/dev/null",
                                        "-e",           "trace=clone,clone3",
                                        "-e",           std::string("inject=clone3:error=EAGAIN:when=") + refused,
                                        GEMIMG_PROGRAM, "encode",
                                        "-j",           "4",
                                        "--out-dir",    out};
    command.insert(command.end(), pictures.begin(), pictures.end());
    // LeakSanitizer cannot work under a tracer.
    RunOptions untracked;
    untracked.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    const Outcome outcome = run(command, untracked);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("Resource temporarily unavailable"), std::string::npos) << outcome.err;
    EXPECT_EQ(listDirectory(out),
              (std::vector<std::string>{"p0.img", "p1.img", "p2.img", "p3.img", "p4.img", "p5.img"}));
    // Quiet: the batch still goes on, without the note.
    command[13] = out + "-quiet";
    command.insert(command.begin() + 10, "-q");
    const Outcome quiet = run(command, untracked);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(listDirectory(out + "-quiet").size(), pictures.size());
  }
}

// On a terminal a progress line counts the files; it is cleared at the end,
// before the one-line summary.
TEST_F(BatchTest, ShowsProgressOnATerminal) {
  ASSERT_TRUE(haveProgram("script")) << "util-linux's script gives the run a terminal";
  writeFile(path("a.pbm"), pbm({"1100"}));
  writeFile(path("b.pbm"), pbm({"0011"}));
  ASSERT_EQ(run({"mkdir", path("out")}).status, 0);
  const std::string command =
      std::string(GEMIMG_PROGRAM) + " encode -j 1 " + path("a.pbm") + " " + path("b.pbm") + " --out-dir " + path("out");
  const Outcome outcome = run({"script", "-qec", command, "/dev/null"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("[1/2] " + path("a.pbm")), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("[2/2] " + path("b.pbm")), std::string::npos) << outcome.out;
  const std::string summary = "\r\033[Kgemimg: 2 done, 0 failed, 0 skipped\r\n";
  ASSERT_GE(outcome.out.size(), summary.size());
  EXPECT_EQ(outcome.out.substr(outcome.out.size() - summary.size()), summary);
  EXPECT_EQ(listDirectory(path("out")), (std::vector<std::string>{"a.img", "b.img"}));
}

}  // namespace
}  // namespace e2e
