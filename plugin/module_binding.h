// SPDX-License-Identifier: MIT
/*
 * The filter module as a plugin host reaches it: a host that is itself a
 * plugin of another program (the gdk-pixbuf loader, the Qt image plugin)
 * and so cannot put krn services into that program's global scope.
 *
 * moduleBinding() opens the memory kernel (memory_kernel.h) and a copy of
 * the filter module of their own in a link-map namespace of their own
 * (dlmopen), the kernel first, so that the module binds to it. Nothing of
 * either enters the program's scope: after a load, dlsym(RTLD_DEFAULT,
 * "krnOpen") is still null, a kernel the program links keeps its own
 * symbols, and a libimgfilter that the program (or another plugin) opens
 * itself is a separate copy bound to the program's own kernel.
 *
 * Plain C over the C library and libdl: a host of any toolkit links this
 * part (the CMake target imgplugin_binding) and calls it; it needs no GLib
 * and no C++ runtime. A second host:
 *
 *   static const char *const kDirectories[] = {".", "../../..", NULL};
 *   const ModuleBinding *binding = moduleBinding(kDirectories);
 *   if (binding->failure != NULL) report(binding->failure);
 *   MemoryFile file = {bytes, size, NULL, NULL};
 *   ImageFileInfo info;
 *   int32_t result = probeMemoryFile(binding, &file, &info);
 *   char name[MEMORY_FILE_NAME_SIZE];
 *   memoryFileName(&file, name);
 *   LoadRequest request = {0};
 *   request.fileName = name;
 *   request.infoService = describeMemoryFile;
 *   ...;
 *   result = binding->load(&request);
 *   binding->releasePalette(bitmap.palette);
 *
 * A build made with the sanitizers (MODULE_BINDING_SHARED_SCOPE) cannot use
 * a namespace of its own, since the sanitizer runtime cannot be loaded twice;
 * there the kernel goes into the program's global scope instead, and
 * privateNamespace says so.
 */
#ifndef PLUGIN_MODULE_BINDING_H
#define PLUGIN_MODULE_BINDING_H

#include <stdint.h>

#include "imgfilter/records.h"
#include "plugin/memory_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ModuleBinding {
  int32_t (*info)(ProbeRequest *request);
  int32_t (*load)(LoadRequest *request);
  int32_t (*save)(SaveRequest *request);
  /* The kernel's own services, for probing a memory file. */
  int32_t (*openFile)(const char *fileName, int32_t flags, int32_t permission);
  int32_t (*closeFile)(int32_t handle);
  /* Releases the palette that a load left in its BitmapRecord; null is
   * ignored. Due after every load, whatever its result. */
  void (*releasePalette)(PaletteHandle palette);
  /* Whether the kernel and the module sit in a namespace of their own. */
  int privateNamespace;
  /* Why the module cannot be used, in words for the user; null when it can.
   * Then every other field is set. */
  const char *failure;
} ModuleBinding;

/* Opens the kernel and the module on the first call, thread-safely, and
 * returns the same binding on every later call (its arguments are then not
 * looked at); the binding lives as long as the process.
 *
 * The module is the file that GEMIMG_MODULE names, when it is set: it must
 * be an absolute path, as a plugin runs in any program's working directory.
 * Otherwise libimgfilter.so.0 is looked for in each of searchDirectories in
 * turn (null-terminated; relative ones are taken from the directory of the
 * host's own file), and the kernel libimgmemory-kernel.so in each of them
 * and in its imgfilter/ subdirectory, where it is installed. */
const ModuleBinding *moduleBinding(const char *const *searchDirectories);

/* The name under which the kernel serves file: MEMORY_FILE_PREFIX and the
 * file's address. */
void memoryFileName(const MemoryFile *file, char name[MEMORY_FILE_NAME_SIZE]);

/* fltInfo over file: RESULT_OK and info filled, or the module's refusal.
 * RESULT_OPEN_FAILED means the kernel had no room for another open file,
 * which a host reports as a lack of memory. */
int32_t probeMemoryFile(const ModuleBinding *binding, const MemoryFile *file, ImageFileInfo *info);

/* A LoadRequest's infoService for a memory file's name: describes the file
 * from the name alone, as fltInfo does. Uses the process's binding, so it
 * is valid once moduleBinding() has succeeded. */
int32_t describeMemoryFile(const char *fileName, ImageFileInfo *info, intptr_t reserved1, intptr_t reserved2);

#ifdef __cplusplus
}
#endif

#endif /* PLUGIN_MODULE_BINDING_H */
