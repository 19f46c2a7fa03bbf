// SPDX-License-Identifier: MIT
#include "pixbuf/module_binding.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <glib.h>

#include "pixbuf/memory_kernel.h"

// Finds the filter module and the in-memory kernel on disk, opens both, and resolves their entry
// points into one static ModuleBinding. moduleBinding runs bindModule once; that takes the
// loader's own directory, picks a path for each library, and has openLibraries load the kernel
// before the module. Any failure along the way becomes text in the binding's failure field, so
// callers must check that field before calling through the function pointers, which may be null
// when it is set.
#define MODULE_NAME "libimgfilter.so.0"
#define KERNEL_NAME "libimgpixbuf-kernel.so"

/* The directory of this loader, where gdk-pixbuf found it. */
static char *loaderDirectory(void) {
  Dl_info where;
  // The address looked up lies in this library, so dladdr reports the loader's own path and not
  // that of the host program.
  if (dladdr((void *)&moduleBinding, &where) == 0 || where.dli_fname == NULL) return NULL;
  return g_path_get_dirname(where.dli_fname);
}

/* The first of the candidates that exists; null when none does. */
static char *firstExisting(char *const *candidates) {
  for (; *candidates != NULL; ++candidates) {
    // Only existence is tested: a file that is present but cannot be loaded is still chosen, and
    // the later candidate is not tried.
    if (access(*candidates, F_OK) == 0) return g_strdup(*candidates);
  }
  return NULL;
}

// Returns a string the caller frees, or null. An empty GEMIMG_MODULE counts as unset; a set one is
// not checked for existence, so a wrong path shows up only when openLibraries fails. For example,
// "m.so" becomes "./m.so", relative to the working directory.
static char *findModule(const char *directory) {
  const char *named = g_getenv("GEMIMG_MODULE");
  if (named != NULL && *named != '\0') {
    /* A name without a slash would make dlopen search the system's library
     * path; the user means a file. */
    return strchr(named, '/') != NULL ? g_strdup(named) : g_strconcat("./", named, NULL);
  }
  char *candidates[] = {
      g_build_filename(directory, MODULE_NAME, NULL),
      g_build_filename(directory, GEMIMG_PIXBUF_LIBDIR_FROM_LOADERDIR, MODULE_NAME, NULL),
      NULL,
  };
  char *found = firstExisting(candidates);
  g_free(candidates[0]);
  g_free(candidates[1]);
  return found;
}

static char *findKernel(const char *directory) {
  char *candidates[] = {
      g_build_filename(directory, KERNEL_NAME, NULL),
      g_build_filename(directory, GEMIMG_PIXBUF_LIBDIR_FROM_LOADERDIR, GEMIMG_PIXBUF_PRIVATE_LIBDIR_NAME, KERNEL_NAME,
                       NULL),
      NULL,
  };
  char *found = firstExisting(candidates);
  g_free(candidates[0]);
  g_free(candidates[1]);
  return found;
}

/* The kernel first, so that it is in the scope the module binds against. */
static const char *openLibraries(const char *kernelPath, const char *modulePath, void **kernel, void **module,
                                 int *privateNamespace) {
  *privateNamespace = dlsym(RTLD_DEFAULT, "krnOpen") != NULL;
  if (*privateNamespace) {
    *kernel = dlmopen(LM_ID_NEWLM, kernelPath, RTLD_NOW | RTLD_LOCAL);
    if (*kernel == NULL) return dlerror();
    Lmid_t namespaceId;
    // The module must join the namespace just created for the kernel; a second LM_ID_NEWLM would
    // part it from the krn services it binds to.
    if (dlinfo(*kernel, RTLD_DI_LMID, &namespaceId) != 0) return dlerror();
    *module = dlmopen(namespaceId, modulePath, RTLD_NOW | RTLD_LOCAL);
  } else {
    *kernel = dlopen(kernelPath, RTLD_NOW | RTLD_GLOBAL);
    if (*kernel == NULL) return dlerror();
    *module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
  }
  // The dlerror text belongs to the C library and a later dl call may overwrite it, so bindModule
  // copies it into its own message at once.
  return *module == NULL ? dlerror() : NULL;
}

// Keeps only the first missing name: once failure is set, later misses return null without
// replacing or leaking the message.
static void *symbolOf(void *library, const char *name, const char *path, char **failure) {
  void *address = dlsym(library, name);
  if (address == NULL && *failure == NULL) {
    *failure = g_strdup_printf("%s is not a GEM IMG filter module: it has no %s", path, name);
  }
  return address;
}

// Returns null on success. The message is never freed, since the static binding holds it for the
// life of the process.
static const char *bindModule(ModuleBinding *binding) {
  char *directory = loaderDirectory();
  if (directory == NULL) return "cannot tell where the gdk-pixbuf loader itself is";
  char *modulePath = findModule(directory);
  char *kernelPath = findKernel(directory);
  char *failure = NULL;
  if (modulePath == NULL) {
    failure = g_strdup_printf(
        "cannot find the filter module %s (looked in %s and %s/%s); "
        "name it with GEMIMG_MODULE",
        MODULE_NAME, directory, directory, GEMIMG_PIXBUF_LIBDIR_FROM_LOADERDIR);
  } else if (kernelPath == NULL) {
    failure = g_strdup_printf("cannot find the loader's kernel %s beside %s", KERNEL_NAME, directory);
  } else {
    void *kernel = NULL;
    void *module = NULL;
    const char *why = openLibraries(kernelPath, modulePath, &kernel, &module, &binding->privateNamespace);
    if (why != NULL) {
      failure = g_strdup_printf("cannot load the filter module %s: %s", modulePath, why);
    } else {
      /* Kept loaded for the life of the process, like every gdk-pixbuf loader. */
      binding->info = symbolOf(module, "fltInfo", modulePath, &failure);
      binding->load = symbolOf(module, "fltLoad", modulePath, &failure);
      binding->save = symbolOf(module, "fltSave", modulePath, &failure);
      binding->openFile = symbolOf(kernel, "krnOpen", kernelPath, &failure);
      binding->closeFile = symbolOf(kernel, "krnClose", kernelPath, &failure);
      binding->releasePalette = symbolOf(kernel, "memoryKernelReleasePalette", kernelPath, &failure);
    }
  }
  g_free(kernelPath);
  g_free(modulePath);
  g_free(directory);
  return failure;
}

const ModuleBinding *moduleBinding(void) {
  static ModuleBinding binding;
  static gsize bound = 0;
  // Threads that arrive during the first call wait here until it leaves. A failed binding is
  // remembered too, so it is not retried.
  if (g_once_init_enter(&bound)) {
    binding.failure = bindModule(&binding);
    g_once_init_leave(&bound, 1);
  }
  return &binding;
}
