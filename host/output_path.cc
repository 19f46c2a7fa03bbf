// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "host/commands.h"
#include "host/failure.h"

namespace gemimg {
namespace {

// The input's name without its directory and extension.
std::string stem(const std::string &input) {
  const size_t slash = input.rfind('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string directory(const std::string &input) {
  const size_t slash = input.rfind('/');
  return slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
}

}  // namespace

std::string outputPathFor(const Options &options, const std::string &input, const std::string &extension) {
  if (!options.output.empty()) return options.output;
  if (!options.outDir.empty()) {
    const std::string name = input == "-" ? "stdin" : stem(input);
    const bool slashed = options.outDir.back() == '/';
    return options.outDir + (slashed ? "" : "/") + name + extension;
  }
  if (input == "-") return "-";
  return directory(input) + stem(input) + extension;
}

namespace {

// The number a name of a descriptor's gives (/proc/PID/fd/N, or
// /proc/PID/task/TID/fd/N, PID this process), or -1.
int descriptorInProc(const std::string &directory, const std::string &name) {
  const std::string own = "/proc/" + std::to_string(::getpid());
  const bool ofThisProcess = directory == own + "/fd" || (directory.rfind(own + "/task/", 0) == 0 &&
                                                          directory.size() > 3 && directory.ends_with("/fd"));
  if (!ofThisProcess || name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int descriptor = std::atoi(name.c_str());
  return ::fcntl(descriptor, F_GETFD) != -1 ? descriptor : -1;
}

}  // namespace

int outputDescriptor(const std::string &name) {
  if (name == "-") return STDOUT_FILENO;
  if (name.empty()) return -1;
  std::string path = name;
  // Each link in turn, as the system follows them, but for the last: the
  // links of /proc/PID/fd lead to the file itself, which is not the point.
  // A name that is not there names no descriptor (an open one's name in
  // /proc always is), which spares most outputs the walk.
  for (int links = 0; links < 40 && !path.empty(); ++links) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return -1;
    char resolved[PATH_MAX];
    if (::realpath(directoryOf(path).c_str(), resolved) == nullptr) return -1;
    const std::string directory = resolved;
    const std::string last = baseName(path);
    if (const int descriptor = descriptorInProc(directory, last); descriptor >= 0) return descriptor;
    if (!S_ISLNK(status.st_mode)) return -1;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return -1;
    const std::string next(target, static_cast<size_t>(length));
    if (next[0] == '/') {
      path = next;
    } else {
      path = directory;
      path += '/';
      path += next;
    }
  }
  return -1;
}

Existing existingOutputs(const Options &options) {
  if (options.noClobber) return Existing::Skip;
  if (options.force) return Existing::Force;
  return options.output.empty() ? Existing::Refuse : Existing::Replace;
}

void checkDistinctOutputs(const Options &options, const std::string &extension) {
  std::set<std::string> seen;
  // A batch's outputs mostly share a directory, looked at once.
  std::map<std::string, std::string> directories;
  for (const std::string &input : options.inputs) {
    const std::string output = outputPathFor(options, input, extension);
    // Its directory and its name there, and the file it is, if it is one
    // (an output that is not there is no descriptor either).
    std::vector<std::string> identities;
    struct stat status {};
    const bool exists = ::stat(output.c_str(), &status) == 0;
    if (exists && outputDescriptor(output) >= 0) continue;
    const std::string directory = directoryOf(output);
    auto known = directories.find(directory);
    if (known == directories.end()) {
      struct stat directoryStatus {};
      const bool found = ::stat(directory.c_str(), &directoryStatus) == 0;
      known = directories
                  .emplace(directory, found ? std::to_string(directoryStatus.st_dev) + ":" +
                                                  std::to_string(directoryStatus.st_ino) + "/"
                                            : std::string())
                  .first;
    }
    identities.push_back(known->second.empty() ? output : known->second + baseName(output));
    if (exists) identities.push_back(std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino));
    for (const std::string &identity : identities) {
      if (!seen.insert(identity).second) {
        throw UsageError("two inputs would both be written to " + output +
                         "; give them different names or convert them separately");
      }
    }
  }
}

void makeDirectories(const std::string &directory) {
  // Each parent in turn, from the top; one that exists already is fine
  // when it is a directory.
  for (size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string part = directory.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0) {
      const int error = errno;
      struct stat status {};
      if (error != EEXIST || ::stat(part.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw Failure("cannot create the directory " + directory + ": " +
                      systemErrorText(error == EEXIST ? ENOTDIR : error));
      }
    }
    if (slash == std::string::npos) return;
  }
}

}  // namespace gemimg
