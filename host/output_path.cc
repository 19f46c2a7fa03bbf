// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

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

void checkDistinctOutputs(const Options &options, const std::string &extension) {
  std::set<std::string> seen;
  for (const std::string &input : options.inputs) {
    const std::string output = outputPathFor(options, input, extension);
    if (output != "-" && !seen.insert(output).second) {
      throw UsageError("two inputs would both be written to " + output +
                       "; give them different names or convert them separately");
    }
  }
}

void keepExisting(const Options &options, const std::string &target) {
  struct stat status {};
  if (options.noClobber && target != "-" && ::lstat(target.c_str(), &status) == 0) {
    throw Skipped(target, "exists; kept (--no-clobber)");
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
