// SPDX-License-Identifier: MIT
// Finding and loading libimgfilter. The module imports the krn services;
// they resolve against the program's own (on Linux it carries the reference
// kernel and exports its krn symbols) or, elsewhere, against libimgkernel,
// which it links: either way in the process's global scope before the
// module arrives.
#include "host/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "host/callbacks.h"
#include "host/failure.h"

namespace gemimg {
namespace {

// The runtime name first (present without the development files), then the
// plain name of a development install or a build tree.
const char *const kModuleNames[] = {"libimgfilter.so." GEMIMG_MODULE_SOVERSION, "libimgfilter.so"};

std::string programDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string program(path, static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// "/opt/x/bin/../lib" as "/opt/x/lib", for messages a user can read.
std::string lexicallyNormal(const std::string &path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string normal;
  for (const std::string &part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

std::vector<std::string> candidateDirectories() {
  std::vector<std::string> directories;
  const std::string here = programDirectory();
  if (!here.empty()) {
    directories.push_back(here);
    directories.push_back(lexicallyNormal(here + "/" GEMIMG_LIBDIR_FROM_BINDIR));
  }
  return directories;
}

template <typename Function>
Function symbol(void *handle, const char *name, const std::string &path) {
  void *address = ::dlsym(handle, name);
  if (address == nullptr) {
    throw Failure(path + " is not a GEM IMG filter module: it has no " + name);
  }
  return reinterpret_cast<Function>(address);
}

FilterModule open(const std::string &path, std::string &whyNot) {
  struct Unload {
    void operator()(void *handle) const { ::dlclose(handle); }
  };
  std::unique_ptr<void, Unload> handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (handle == nullptr) {
    const char *error = ::dlerror();
    whyNot = error != nullptr ? error : "cannot be loaded";
    return {};
  }
  FilterModule module;
  module.path = path;
  module.info = symbol<decltype(&fltInfo)>(handle.get(), "fltInfo", path);
  module.load = symbol<decltype(&fltLoad)>(handle.get(), "fltLoad", path);
  module.save = symbol<decltype(&fltSave)>(handle.get(), "fltSave", path);
  // Kept loaded for the life of the process: rows of a running conversion
  // may be in it at any time.
  static_cast<void>(handle.release());
  return module;
}

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

FilterModule find(const std::string &explicitPath) {
  std::string whyNot;
  if (!explicitPath.empty()) {
    // A name without a slash would make dlopen search the system's library
    // path; the user means a file.
    const std::string path = explicitPath.find('/') == std::string::npos ? "./" + explicitPath : explicitPath;
    if (!exists(path)) {
      throw Failure("cannot load the filter module " + explicitPath + ": no such file");
    }
    FilterModule module = open(path, whyNot);
    if (module.info == nullptr) {
      throw Failure("cannot load the filter module " + explicitPath + ": " + whyNot);
    }
    return module;
  }
  std::string tried;
  for (const std::string &directory : candidateDirectories()) {
    for (const char *name : kModuleNames) {
      const std::string path = directory + "/" + name;
      if (!exists(path)) continue;
      FilterModule module = open(path, whyNot);
      if (module.info != nullptr) return module;
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
      throw Failure("cannot load the filter module " + path + ": " + whyNot);
    }
    tried += (tried.empty() ? "" : ", ") + directory;
  }
  throw Failure("cannot find the filter module libimgfilter.so (looked in " + tried +
                "); name it with --module PATH or GEMIMG_MODULE");
}

}  // namespace

const FilterModule &loadModule(const std::string &explicitPath) {
  // A mutex, not std::call_once: call_once runs its function inside glibc's
  // pthread_once, and a Failure thrown out through glibc's frames would need
  // the shared libgcc_s unwinder, which this program does not load. A
  // failed load is tried again by the next caller, as call_once would.
  static std::mutex loading;
  static FilterModule module;
  const std::lock_guard<std::mutex> lock(loading);
  if (module.info == nullptr) {
    module = find(explicitPath);
    setModuleProbe(module.info);
  }
  return module;
}

std::string moduleSearchText() {
  std::string text;
  for (const std::string &directory : candidateDirectories()) {
    text += (text.empty() ? "" : ", then ") + directory;
  }
  return text;
}

}  // namespace gemimg
