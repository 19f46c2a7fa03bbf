// SPDX-License-Identifier: MIT
// What the plugin hosts' scope tests share: a program with krn services of
// its own (it links the reference kernel) and a filter module of its own,
// opened with local binding, which probes a real file through both before
// and after the host has read GEM IMG files through its plugin.
#ifndef PLUGIN_TESTS_PROGRAMS_OWN_MODULE_H
#define PLUGIN_TESTS_PROGRAMS_OWN_MODULE_H

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"

namespace plugintest {

// The program's own module, closed when the guard goes.
class ProgramsOwnModule {
 public:
  explicit ProgramsOwnModule(const char *modulePath) : library_(dlopen(modulePath, RTLD_NOW | RTLD_LOCAL)) {
    if (library_ != nullptr) info_ = reinterpret_cast<decltype(&fltInfo)>(dlsym(library_, "fltInfo"));
  }
  ~ProgramsOwnModule() {
    if (library_ != nullptr) dlclose(library_);
  }
  ProgramsOwnModule(const ProgramsOwnModule &) = delete;
  ProgramsOwnModule &operator=(const ProgramsOwnModule &) = delete;

  // The opened library, null when dlopen failed (dlerror says why).
  void *library() const { return library_; }
  // Its fltInfo, null when it has none.
  decltype(&fltInfo) info() const { return info_; }

  // fltInfo of the file at path through the module and the program's own
  // kernel; RESULT_OPEN_FAILED when that kernel cannot open the file.
  int32_t probe(const std::string &path, ImageFileInfo &description) const {
    const int32_t handle = krnOpen(path.c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    if (handle < 0) return RESULT_OPEN_FAILED;
    ProbeRequest request{nullptr, handle, &description};
    const int32_t result = info_(&request);
    krnClose(handle);
    return result;
  }

 private:
  void *library_;
  decltype(&fltInfo) info_ = nullptr;
};

}  // namespace plugintest

#endif
