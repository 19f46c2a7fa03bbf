// SPDX-License-Identifier: MIT
/*
 * The in-memory kernel of the gdk-pixbuf loader: the krn services of
 * imgfilter/kernel.h over byte ranges that the loader owns, so that the filter
 * module reads the bytes gdk-pixbuf has handed over so far, and writes
 * through gdk-pixbuf's save callback, without a file on disk.
 *
 * The loader names a file "gemimg-memory:ADDRESS", the address of a
 * MemoryFile that it owns and keeps unchanged while the module runs. Every
 * other name fails to open. The kernel keeps no picture state of its own;
 * it shares nothing but its table of open handles, which is locked, so
 * loads on several threads go on side by side.
 *
 * This library depends on the C library alone: the loader opens it either in
 * the process's global scope or, when the process already has krn services
 * of its own, in a link-map namespace of its own together with a private copy
 * of the module.
 */
#ifndef PIXBUF_MEMORY_KERNEL_H
#define PIXBUF_MEMORY_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "imgfilter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMORY_FILE_PREFIX "gemimg-memory:"

/* Takes count bytes written by the module; returns 1 when all were taken. */
typedef int (*MemoryWriteFn)(void *sinkData, const uint8_t *bytes, size_t count);

/* A file of the loader's. Reading serves data[0..size); writing goes to
 * write (null: the file cannot be written). */
typedef struct MemoryFile {
  const uint8_t *data;
  size_t size;
  MemoryWriteFn write;
  void *sinkData;
} MemoryFile;

/* What krnCreatePalette returns: count entries of blue, green, red, 0. */
typedef struct MemoryPalette {
  int32_t count;
  uint8_t entries[256 * 4];
} MemoryPalette;

/* Releases a palette from krnCreatePalette (through the allocator of the
 * kernel's own namespace); null is ignored. */
IMGKERNEL_API void memoryKernelReleasePalette(PaletteHandle palette);

#ifdef __cplusplus
}
#endif

#endif /* PIXBUF_MEMORY_KERNEL_H */
