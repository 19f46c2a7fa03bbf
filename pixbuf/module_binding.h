// SPDX-License-Identifier: MIT
/*
 * The filter module as the gdk-pixbuf loader reaches it: libimgfilter and
 * the loader's in-memory kernel, opened once per process.
 *
 * gdk-pixbuf opens the loader with local binding, and the module takes its
 * krn services from the global scope. So the kernel goes into the global
 * scope first (RTLD_GLOBAL), then the module. A process that already has krn
 * services of its own (it links libimgkernel, say) would bind the module to
 * those; there the kernel and a private copy of the module are opened in a
 * link-map namespace of their own (dlmopen), where the kernel is the first
 * object and so the namespace's global scope, and the process's own kernel
 * and module are left as they are.
 */
#ifndef PIXBUF_MODULE_BINDING_H
#define PIXBUF_MODULE_BINDING_H

#include <stdint.h>

#include "imgfilter/records.h"

typedef struct ModuleBinding {
  int32_t (*info)(ProbeRequest *request);
  int32_t (*load)(LoadRequest *request);
  int32_t (*save)(SaveRequest *request);
  /* The kernel's own services, for the probe of infoService and the palette. */
  int32_t (*openFile)(const char *fileName, int32_t flags, int32_t permission);
  int32_t (*closeFile)(int32_t handle);
  void (*releasePalette)(PaletteHandle palette);
  /* Whether the module runs in a namespace of its own. */
  int privateNamespace;
  /* Why the module could not be used, or null when it can. */
  const char *failure;
} ModuleBinding;

/* Opens the kernel and the module on the first call, thread-safely, and
 * returns the same binding on every call; its failure says why it cannot be
 * used. The module is GEMIMG_MODULE when that is set, else libimgfilter.so.0
 * beside the loader (the build tree), else the one in the package's library
 * directory. The kernel is libimgpixbuf-kernel.so beside the loader, else in
 * the package's private library directory. */
const ModuleBinding *moduleBinding(void);

#endif
