// SPDX-License-Identifier: MIT
// The filter module, loaded at run time by name like any imaging host loads
// it, and its three operations found by name.
#ifndef HOST_MODULE_H
#define HOST_MODULE_H

#include <string>

#include "imgfilter/records.h"

namespace gemimg {

struct FilterModule {
  std::string path;
  decltype(&fltInfo) info = nullptr;
  decltype(&fltLoad) load = nullptr;
  decltype(&fltSave) save = nullptr;
};

// Loads the module once per process and keeps it loaded. explicitPath (from
// --module or GEMIMG_MODULE) is used alone when not empty; otherwise the
// module is looked for beside the program, then in the installed library
// directory relative to it. Throws Failure naming every place tried. After
// it returns, infoService (callbacks.h) can describe files.
const FilterModule &loadModule(const std::string &explicitPath);

// Where the module would be looked for, in order (for --help and messages).
std::string moduleSearchText();

}  // namespace gemimg

#endif
