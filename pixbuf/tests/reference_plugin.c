// SPDX-License-Identifier: MIT
/* A plugin that does what a plugin with krn services of its own should: it
 * links the reference kernel, puts it into the program's global scope, then
 * opens the filter module and probes a real file through both. Loaded by
 * the tests after gdk-pixbuf has loaded a GEM IMG file, it must find the
 * process as it would without the loader. */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc asks for it by this name
#include <dlfcn.h>
#include <stddef.h>

#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"

__attribute__((visibility("default"))) int32_t referencePluginProbe(const char *kernelPath, const char *modulePath,
                                                                    const char *imgPath, ImageFileInfo *info);

/* fltInfo of imgPath through the module at modulePath, over the reference
 * kernel at kernelPath; RESULT_OPEN_FAILED when the kernel could not open
 * the file, RESULT_BAD_REQUEST when a library could not be opened. */
int32_t referencePluginProbe(const char *kernelPath, const char *modulePath, const char *imgPath, ImageFileInfo *info) {
  if (dlopen(kernelPath, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == NULL) return RESULT_BAD_REQUEST;
  void *module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return RESULT_BAD_REQUEST;
  int32_t (*probe)(ProbeRequest *) = (int32_t(*)(ProbeRequest *))dlsym(module, "fltInfo");
  const int32_t handle = krnOpen(imgPath, KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  int32_t result = RESULT_OPEN_FAILED;
  if (probe != NULL && handle >= 0) {
    ProbeRequest request = {NULL, handle, info};
    result = probe(&request);
  }
  if (handle >= 0) krnClose(handle);
  dlclose(module);
  return result;
}
