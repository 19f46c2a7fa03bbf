// SPDX-License-Identifier: MIT
/*
 * The memory kernel of the plugin hosts (the gdk-pixbuf loader, the Qt image
 * plugin): the krn services of imgfilter/kernel.h over byte ranges that the
 * host owns, so that the filter module reads the bytes the host has been
 * handed, and writes through the host's own sink, without a file on disk.
 *
 * A host names a file "gemimg-memory:ADDRESS" (memoryFileName), the address
 * of a MemoryFile that it owns and keeps unchanged while the module runs.
 * Every other name fails to open. The kernel keeps no picture state of its
 * own; it shares nothing but its table of open handles, which is locked and
 * grows as it is needed, so any number of loads on several threads go on
 * side by side. krnOpen fails for one of these names only when the table
 * cannot grow: a host reports that as a lack of memory.
 *
 * The library (libimgmemory-kernel.so) depends on the C library alone. The
 * module binding (module_binding.h) opens it, with a copy of the module of
 * its own, in a link-map namespace of their own, so that neither the
 * kernel's symbols nor the module bound to them are visible to the rest of
 * the process.
 */
#ifndef PLUGIN_MEMORY_KERNEL_H
#define PLUGIN_MEMORY_KERNEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "imgfilter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MEMORY_FILE_PREFIX "gemimg-memory:"
/* Room for a memory file's name, its terminating null included. */
#define MEMORY_FILE_NAME_SIZE 64

/* Takes count bytes written by the module; returns 1 when all were taken. */
typedef int (*MemoryWriteFn)(void *sinkData, const uint8_t *bytes, size_t count);

/* A file of the host's. Reading serves data[0..size); writing goes to write
 * (null: the file cannot be written).
 *
 * With splice not null, the file is spliced (support/splice_piece.h), as
 * the reference kernel's krnRegisterSplice makes one: reading finds the
 * spliceCount bytes at splice in place of data[spliceOffset, spliceOffset +
 * spliceReplaced), so that a host shows the module an XIMG file's records
 * behind a standard header; writing passes the splice's bytes to write in
 * place of those written at [spliceOffset, spliceOffset + spliceCount), so
 * that a host puts header words of its own into a save, and needs
 * spliceReplaced equal to spliceCount. */
typedef struct MemoryFile {
  const uint8_t *data;
  size_t size;
  MemoryWriteFn write;
  void *sinkData;
  const uint8_t *splice;
  size_t spliceOffset;
  size_t spliceReplaced;
  size_t spliceCount;
} MemoryFile;

/* The MemoryFile that a name of MEMORY_FILE_PREFIX and an address stands
 * for; null for a name of any other kind. The kernel and the hosts' binding
 * both read names so, each in its own library. */
static inline MemoryFile *memoryFileNamed(const char *fileName) {
  const size_t prefixLength = sizeof MEMORY_FILE_PREFIX - 1;
  if (fileName == NULL || strncmp(fileName, MEMORY_FILE_PREFIX, prefixLength) != 0) return NULL;
  void *address = NULL;
  char rest = 0;
  if (sscanf(fileName + prefixLength, "%p%c", &address, &rest) != 1) return NULL;
  return (MemoryFile *)address;
}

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

#endif /* PLUGIN_MEMORY_KERNEL_H */
