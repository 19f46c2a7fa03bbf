// SPDX-License-Identifier: MIT
// The system's library loader, as a host calls it: dlopen and dlsym, or
// LoadLibrary and GetProcAddress on Windows. The test program defines
// IMGFILTER_MODULE_PATH, the built module's file.
#ifndef TESTS_MODULE_LOADER_H
#define TESTS_MODULE_LOADER_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <memory>
#include <string>
#include <type_traits>

#include "imgfilter/records.h"

namespace modules {

#if defined(_WIN32)
struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

inline Module openModule() { return Module(LoadLibraryA(IMGFILTER_MODULE_PATH)); }
inline void *findSymbol(const Module &module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(module.get(), name));
}
inline std::string loadError() { return "LoadLibrary failed with error " + std::to_string(GetLastError()); }
// The loader's own signature; x64 has a single calling convention.
using DllMainFn = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
#else
struct ModuleCloser {
  void operator()(void *module) const { dlclose(module); }
};
using Module = std::unique_ptr<void, ModuleCloser>;

inline Module openModule() { return Module(dlopen(IMGFILTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)); }
inline void *findSymbol(const Module &module, const char *name) { return dlsym(module.get(), name); }
inline std::string loadError() {
  const char *error = dlerror();
  return error == nullptr ? std::string() : std::string(error);
}
using DllMainFn = decltype(&DllMain);
#endif

template <typename Function>
Function symbol(const Module &module, const char *name) {
  return reinterpret_cast<Function>(findSymbol(module, name));
}

}  // namespace modules

#endif
