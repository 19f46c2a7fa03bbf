// SPDX-License-Identifier: MIT
#include "plugin/module_binding.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MODULE_NAME "libimgfilter.so.0"
#define KERNEL_NAME "libimgmemory-kernel.so"
#define KERNEL_SUBDIRECTORY "imgfilter"

// Static storage starts as zeros, so theBinding.failure is null before any binding was tried as
// well as after a good one; bound tells the two apart. Both are written only under bindingLock,
// and not again once bound is 1, which is why callers may read the binding through a plain
// pointer.
static ModuleBinding theBinding;
static int bound;
static pthread_mutex_t bindingLock = PTHREAD_MUTEX_INITIALIZER;
// theBinding.failure points into this buffer, so it has to outlive the call that fills it.
// vsnprintf cuts a longer message at 4095 characters and its null.
static char failureText[4096];

/* Formats the failure into failureText; returns it. */
static const char *failed(const char *format, ...) {
  // The arguments must not point into failureText, since vsnprintf may not read from the buffer it
  // writes. Each call replaces the message before it.
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(failureText, sizeof failureText, format, arguments);
  va_end(arguments);
  return failureText;
}

/* "directory/name", or null when there is no memory for it. */
static char *joined(const char *directory, const char *name) {
  // One byte for the slash and one for the null: "/a" and "b" need 2 + 1 + 1 + 1 = 5 bytes for
  // "/a/b".
  const size_t length = strlen(directory) + 1 + strlen(name) + 1;
  char *path = malloc(length);
  if (path != NULL) snprintf(path, length, "%s/%s", directory, name);
  return path;
}

/* The directory of the host's own file (the plugin this part is linked
 * into), or null. */
static char *hostDirectory(void) {
  Dl_info where;
  // The address of a function linked into the host leads dladdr to the file that holds it,
  // whatever program has loaded that file.
  if (dladdr((void *)&moduleBinding, &where) == 0 || where.dli_fname == NULL) return NULL;
  const char *slash = strrchr(where.dli_fname, '/');
  if (slash == NULL) return strdup(".");
  // The slash itself is dropped unless it is the root: "/usr/lib/x.so" gives the 8 characters
  // "/usr/lib", while "/x.so" has its slash at index 0 and keeps "/".
  const size_t length = slash == where.dli_fname ? 1 : (size_t)(slash - where.dli_fname);
  char *directory = malloc(length + 1);
  if (directory == NULL) return NULL;
  memcpy(directory, where.dli_fname, length);
  directory[length] = '\0';
  return directory;
}

/* The first existing file among name in each search directory (and, when
 * subdirectory is not null, in its subdirectory there); null when none. */
static char *findFile(const char *host, const char *const *searchDirectories, const char *subdirectory,
                      const char *name) {
  for (const char *const *search = searchDirectories; *search != NULL; ++search) {
    // A relative entry is put behind the host's directory without being tidied: "../../.." under
    // "/usr/lib/a/b" becomes "/usr/lib/a/b/../../..", which the file system resolves.
    char *directory = **search == '/' ? strdup(*search) : joined(host, *search);
    if (directory == NULL) return NULL;
    char *candidates[2] = {joined(directory, name), NULL};
    if (subdirectory != NULL) {
      char *below = joined(directory, subdirectory);
      candidates[1] = below != NULL ? joined(below, name) : NULL;
      free(below);
    }
    free(directory);
    char *found = NULL;
    for (int i = 0; i < 2; ++i) {
      // The directory itself comes before its subdirectory. The first hit passes to the caller,
      // who frees it; the other candidate is freed here, and may be null. F_OK asks only whether
      // the file exists, so a file that cannot be loaded still ends the search and is reported by
      // openLibraries.
      if (found == NULL && candidates[i] != NULL && access(candidates[i], F_OK) == 0) {
        found = candidates[i];
      } else {
        free(candidates[i]);
      }
    }
    if (found != NULL) return found;
  }
  return NULL;
}

static const char *lastError(void) {
  // dlerror clears its message as it returns it, so it is called once and the result kept.
  const char *error = dlerror();
  return error != NULL ? error : "cannot be loaded";
}

/* The kernel first, so that it is in the scope the module binds against. */
static const char *openLibraries(const char *kernelPath, const char *modulePath, void **kernel, void **module) {
#ifdef MODULE_BINDING_SHARED_SCOPE
  theBinding.privateNamespace = 0;
  *kernel = dlopen(kernelPath, RTLD_NOW | RTLD_GLOBAL);
  if (*kernel == NULL) return failed("cannot load the memory kernel %s: %s", kernelPath, lastError());
  *module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
#else
  theBinding.privateNamespace = 1;
  /* The namespace's first object is its global scope. */
  *kernel = dlmopen(LM_ID_NEWLM, kernelPath, RTLD_NOW | RTLD_LOCAL);
  if (*kernel == NULL) return failed("cannot load the memory kernel %s: %s", kernelPath, lastError());
  // The module has to join the namespace just made for the kernel. A second LM_ID_NEWLM would make
  // another one, where the krn symbols are not to be found.
  Lmid_t namespaceId;
  if (dlinfo(*kernel, RTLD_DI_LMID, &namespaceId) != 0) {
    return failed("cannot load the memory kernel %s: %s", kernelPath, lastError());
  }
  *module = dlmopen(namespaceId, modulePath, RTLD_NOW | RTLD_LOCAL);
#endif
  // The kernel's handle stays in *kernel on this path, so that bindModule can close it.
  if (*module == NULL) return failed("cannot load the filter module %s: %s", modulePath, lastError());
  return NULL;
}

/* The symbol's address, or null with the failure set. */
static void *symbolOf(void *library, const char *name, const char *what, const char *path, const char **failure) {
  void *address = dlsym(library, name);
  // Only the first missing symbol is reported; the lookups after it still run but leave the
  // message alone.
  if (address == NULL && *failure == NULL) *failure = failed("%s is not %s: it has no %s", path, what, name);
  return address;
}

static const char kModuleWhat[] = "a GEM IMG filter module";
static const char kKernelWhat[] = "the plugins' memory kernel";

static const char *bindSymbols(void *kernel, const char *kernelPath, void *module, const char *modulePath) {
  const char *failure = NULL;
  /* Casts between object and function pointers, as dlsym's users must. */
  theBinding.info = (int32_t(*)(ProbeRequest *))symbolOf(module, "fltInfo", kModuleWhat, modulePath, &failure);
  theBinding.load = (int32_t(*)(LoadRequest *))symbolOf(module, "fltLoad", kModuleWhat, modulePath, &failure);
  theBinding.save = (int32_t(*)(SaveRequest *))symbolOf(module, "fltSave", kModuleWhat, modulePath, &failure);
  theBinding.openFile =
      (int32_t(*)(const char *, int32_t, int32_t))symbolOf(kernel, "krnOpen", kKernelWhat, kernelPath, &failure);
  theBinding.closeFile = (int32_t(*)(int32_t))symbolOf(kernel, "krnClose", kKernelWhat, kernelPath, &failure);
  theBinding.releasePalette =
      (void (*)(PaletteHandle))symbolOf(kernel, "memoryKernelReleasePalette", kKernelWhat, kernelPath, &failure);
  return failure;
}

/* The module GEMIMG_MODULE names, or the one in the search directories. */
static const char *findModule(const char *host, const char *const *searchDirectories, char **modulePath) {
  const char *named = getenv("GEMIMG_MODULE");
  // An empty GEMIMG_MODULE counts as unset and falls through to the search.
  if (named != NULL && *named != '\0') {
    if (*named != '/') {
      return failed("GEMIMG_MODULE must name the filter module by its absolute path, not \"%s\"", named);
    }
    *modulePath = strdup(named);
    if (*modulePath == NULL) return failed("out of memory");
    // The path stays in *modulePath on failure too, and bindModule frees it either way.
    if (access(named, F_OK) != 0) return failed("cannot load the filter module %s: no such file", named);
    return NULL;
  }
  *modulePath = findFile(host, searchDirectories, NULL, MODULE_NAME);
  if (*modulePath != NULL) return NULL;
  // The message is built piece by piece in failureText, which failed() would restart from the
  // beginning. Each piece starts on the null that ended the last one. snprintf returns the length
  // it wanted, so a value of room or more means the text was cut, and the appending stops there.
  char *where = failureText;
  size_t room = sizeof failureText;
  int written = snprintf(where, room, "cannot find the filter module %s (looked in", MODULE_NAME);
  for (const char *const *search = searchDirectories; *search != NULL && written > 0 && (size_t)written < room;
       ++search) {
    where += written;
    room -= (size_t)written;
    written = **search == '/' ? snprintf(where, room, " %s", *search) : snprintf(where, room, " %s/%s", host, *search);
  }
  if (written > 0 && (size_t)written < room) {
    snprintf(where + written, room - (size_t)written, "); name it with GEMIMG_MODULE");
  }
  return failureText;
}

static const char *bindModule(const char *const *searchDirectories) {
  char *host = hostDirectory();
  if (host == NULL) return failed("cannot tell where the plugin itself is");
  char *modulePath = NULL;
  char *kernelPath = NULL;
  const char *failure = findModule(host, searchDirectories, &modulePath);
  if (failure == NULL) {
    // The kernel is looked for from the host's directory even when GEMIMG_MODULE has named a
    // module elsewhere.
    kernelPath = findFile(host, searchDirectories, KERNEL_SUBDIRECTORY, KERNEL_NAME);
    if (kernelPath == NULL) failure = failed("cannot find the memory kernel %s beside %s", KERNEL_NAME, host);
  }
  void *kernel = NULL;
  void *module = NULL;
  if (failure == NULL) failure = openLibraries(kernelPath, modulePath, &kernel, &module);
  if (failure == NULL) failure = bindSymbols(kernel, kernelPath, module, modulePath);
  /* Kept loaded for the life of the process, as plugins are; a binding that
   * failed is never used, so what it opened is closed again, the module
   * before the kernel it binds to. */
  if (failure != NULL) {
    if (module != NULL) dlclose(module);
    if (kernel != NULL) dlclose(kernel);
  }
  // The paths can go although a failure may quote them, as failureText holds its own copy of the
  // words.
  free(kernelPath);
  free(modulePath);
  free(host);
  return failure;
}

const ModuleBinding *moduleBinding(const char *const *searchDirectories) {
  // The lock is held through the whole binding, so a second thread waits for the finished result
  // instead of opening another pair of libraries.
  pthread_mutex_lock(&bindingLock);
  if (!bound) {
    theBinding.failure = bindModule(searchDirectories);
    // Set after a failure too: the first outcome is final, and later calls get the same failure
    // without a new search.
    bound = 1;
  }
  pthread_mutex_unlock(&bindingLock);
  return &theBinding;
}

void memoryFileName(const MemoryFile *file, char name[MEMORY_FILE_NAME_SIZE]) {
  // The name carries only the address, so file must stay where it is for as long as the name is in
  // use. With a 64-bit address written as 0x and up to 16 digits, that is at most 14 + 18 + 1 = 33
  // of the 64 bytes.
  snprintf(name, MEMORY_FILE_NAME_SIZE, MEMORY_FILE_PREFIX "%p", (const void *)file);
}

int32_t probeMemoryFile(const ModuleBinding *binding, const MemoryFile *file, ImageFileInfo *info) {
  char name[MEMORY_FILE_NAME_SIZE];
  memoryFileName(file, name);
  const int32_t handle = binding->openFile(name, KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  if (handle < 0) return RESULT_OPEN_FAILED;
  ProbeRequest request = {NULL, handle, info};
  const int32_t result = binding->info(&request);
  // Closed whatever the module answered, so that a refused file does not keep its place in the
  // kernel's table.
  binding->closeFile(handle);
  return result;
}

int32_t describeMemoryFile(const char *fileName, ImageFileInfo *info, intptr_t reserved1, intptr_t reserved2) {
  (void)reserved1;
  (void)reserved2;
  const MemoryFile *file = memoryFileNamed(fileName);
  if (file == NULL || info == NULL) return RESULT_BAD_FORMAT;
  pthread_mutex_lock(&bindingLock);
  // bound is tested first because a null failure alone would also be true before the first
  // moduleBinding call, when the function pointers are still null. The lock covers just this test:
  // the probe runs outside it, so loads on several threads do not wait for one another.
  const int usable = bound && theBinding.failure == NULL;
  pthread_mutex_unlock(&bindingLock);
  if (!usable) return RESULT_BAD_FORMAT;
  return probeMemoryFile(&theBinding, file, info);
}
