// SPDX-License-Identifier: MIT
#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "tests/img_files.h"

// Runs programs as child processes with their standard streams tied to files and collects exit
// status, output and peak memory; helpers beside it build and read the files and pictures that
// tests feed in. A run makes a scratch directory, spawns the child, waits, reads the streams back
// and only then deletes the directory. gemimg() goes through run(), and the test fixture makes and
// removes its own directory with the same two functions. The picture helpers work on byte vectors
// in memory.
extern char **environ;

namespace e2e {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string scratchDirectory() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/gemimg-e2e.XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return {};
  return name.data();
}

// Works depth first, since rmdir takes only empty directories. The chmod lets a directory that a
// test made read-only be listed and emptied.
void removeTree(const std::string &path) {
  ::chmod(path.c_str(), 0755);
  if (DIR *directory = ::opendir(path.c_str())) {
    while (const dirent *entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat status {};
      // lstat does not follow links: a symbolic link to a directory is unlinked and its target
      // left alone.
      if (::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        removeTree(child);
      } else {
        ::unlink(child.c_str());
      }
    }
    ::closedir(directory);
  }
  ::rmdir(path.c_str());
}

}  // namespace

Outcome run(const std::vector<std::string> &command, const RunOptions &options) {
  Outcome outcome;
  const std::string scratch = scratchDirectory();
  // A caller's own stdoutFile is not read back, so Outcome::out stays empty for it.
  const std::string outPath = options.stdoutFile.empty() ? scratch + "/out" : options.stdoutFile;
  const std::string errPath = scratch + "/err";

  std::vector<std::string> environment;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The "=" is part of the prefix, so a longer name such as GEMIMG_MODULE_X stays. Only
    // inherited entries are filtered; options.environment can still set the variable.
    if (options.withoutModuleVariable && variable.rfind("GEMIMG_MODULE=", 0) == 0) continue;
    environment.push_back(variable);
  }
  for (const auto &[name, value] : options.environment) environment.push_back(name + "=" + value);
  // These pointers lead into the strings of environment, which must not grow or change from here
  // until the spawn; the same holds for argv and arguments.
  std::vector<char *> envp;
  for (std::string &variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = command;
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in = options.stdinFile.empty() ? "/dev/null" : options.stdinFile;
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts in this process's memory (posix_spawn shares it up to
  // the exec), and the exec passes that memory's high-water mark on to the
  // child's peak: set it back to what this process holds now, so that the
  // peak is the child's own and not that of an earlier test's buffers.
  if (std::FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  pid_t pid = 0;
  // command must not be empty. posix_spawnp returns the error number instead of setting errno,
  // hence strerror(spawned) below.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // status keeps its initial -1 here, which no child that ran can yield.
  if (spawned != 0) {
    outcome.err = std::string("cannot run ") + command[0] + ": " + std::strerror(spawned);
    removeTree(scratch);
    return outcome;
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports this child's usage, not a maximum over all children so far. A signal can
  // interrupt the wait, which is then repeated.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.peakKiB = usage.ru_maxrss;
  // A child killed by SIGKILL (9) gives 137, as in a shell.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (options.stdoutFile.empty()) outcome.out = slurp(outPath);
  outcome.err = slurp(errPath);
  removeTree(scratch);
  return outcome;
}

Outcome gemimg(const std::vector<std::string> &arguments, const RunOptions &options) {
  std::vector<std::string> command = {GEMIMG_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run(command, options);
}

bool haveProgram(const std::string &name) {
  std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  std::string directory;
  while (std::getline(path, directory, ':')) {
    if (::access((directory + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

Bytes readFile(const std::string &path) {
  const std::string text = slurp(path);
  return Bytes(text.begin(), text.end());
}

void writeFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::string &path, const std::string &text) { writeFile(path, Bytes(text.begin(), text.end())); }

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// readdir gives no set order, so the names are sorted. Other names that start with a dot are kept,
// and a directory that cannot be opened gives an empty list.
std::vector<std::string> listDirectory(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *directory = ::opendir(path.c_str())) {
    while (const dirent *entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first row sets the width; later rows must be at least as long. Each row starts on a new byte
// with the leftmost pixel in the high bit: "10110" packs to 0xB0.
Bytes pbm(const std::vector<std::string> &rows) {
  const uint32_t width = rows.empty() ? 0 : static_cast<uint32_t>(rows[0].size());
  const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(rows.size()) + "\n";
  Bytes bytes(head.begin(), head.end());
  for (const std::string &row : rows) {
    Bytes packed((width + 7) / 8, 0);
    for (uint32_t x = 0; x < width; ++x) {
      if (row[x] == '1') packed[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    bytes.insert(bytes.end(), packed.begin(), packed.end());
  }
  return bytes;
}

Bytes randomPbm(uint32_t width, uint32_t height, uint32_t seed) {
  // The standard fixes mt19937's sequence, so a seed gives the same picture everywhere.
  std::mt19937 random(seed);
  const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  Bytes bytes(head.begin(), head.end());
  const uint32_t rowBytes = (width + 7) / 8;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t i = 0; i < rowBytes; ++i) {
      // Long runs as well as noise, so that every record kind is written.
      uint8_t value = static_cast<uint8_t>(random());
      // Rows 1, 4, 7 and so on alternate nine bytes of 0x00 with nine of 0xFF.
      if (y % 3 == 1) value = (i / 9) % 2 ? 0xFF : 0x00;
      // For width 10 the last byte's mask is 0xC0, which keeps its two real pixels.
      if (i + 1 == rowBytes && width % 8 != 0) value &= static_cast<uint8_t>(0xFF << (8 - width % 8));
      bytes.push_back(value);
    }
  }
  return bytes;
}

Pnm parsePnm(const Bytes &bytes) {
  Pnm pnm;
  size_t at = 0;
  // Skips whitespace and # comments, then reads digits, moving the shared position at; without
  // digits it gives 0.
  auto number = [&]() -> uint32_t {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
    uint32_t value = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) value = value * 10 + (bytes[at++] - '0');
    return value;
  };
  // format stays 0 for input that does not start like a PNM file.
  if (bytes.size() < 2 || bytes[0] != 'P') return pnm;
  pnm.format = static_cast<char>(bytes[1]);
  at = 2;
  pnm.width = number();
  pnm.height = number();
  // P4 has no maxval in its header, so the default of 1 stands.
  if (pnm.format != '4') pnm.maxval = number();
  // Exactly one byte separates header and pixels; skipping more could eat pixel bytes that look
  // like whitespace.
  ++at;
  // When the header ends without that byte, at is one past the size and data stays empty.
  if (at <= bytes.size()) pnm.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return pnm;
}

void E2eTest::SetUp() {
  dir_ = scratchDirectory();
  ASSERT_FALSE(dir_.empty());
}

// GoogleTest calls this even when SetUp failed; an empty dir_ then names no file and nothing is
// removed.
void E2eTest::TearDown() { removeTree(dir_); }

Bytes imgHeader(uint32_t width, uint32_t height, uint8_t planes) {
  return imgfiles::header(static_cast<int>(width), static_cast<int>(height), planes);
}

Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace e2e
