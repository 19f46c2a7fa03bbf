// SPDX-License-Identifier: MIT
/* Loads the installed module and describes the file named by argv[1]; its
 * kernel services come from the installed reference kernel. */
#include <dlfcn.h>
#include <stdio.h>

#include "imgfilter/kernel.h"
#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"

#ifndef IMGFILTER_MODULE_PATH
#define IMGFILTER_MODULE_PATH MODULE
#endif

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  void *module = dlopen(IMGFILTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int32_t (*info)(ProbeRequest *) = (int32_t(*)(ProbeRequest *))dlsym(module, "fltInfo");
  if (info == NULL) return 1;
  ImageFileInfo description = {0};
  ProbeRequest request = {NULL, krnOpen(argv[1], KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), &description};
  const int32_t result = info(&request);
  krnClose(request.fileHandle);
  printf("%d %dx%d %d\n", result, description.width, description.height, description.bitsPerPixel);
  return result == RESULT_OK ? 0 : 1;
}
