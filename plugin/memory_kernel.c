// SPDX-License-Identifier: MIT
/* The plugin hosts' memory kernel: handles are slots of one table, each a
 * MemoryFile and a position in it. The table starts empty and doubles when
 * it is full; a closed slot is taken again by the next open. */
#include "plugin/memory_kernel.h"

#include "support/splice_piece.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#define MAX_PALETTE_ENTRIES 256
#define FIRST_TABLE_SIZE 16

typedef struct OpenFile {
  MemoryFile *file; /* null: the slot is free */
  size_t position;
} OpenFile;

static OpenFile *openFiles;
static int32_t openFilesSize;
static pthread_mutex_t openFilesLock = PTHREAD_MUTEX_INITIALIZER;

/* A free slot, the table grown when none is; -1 when it cannot grow. Called
 * with the lock held. */
static int32_t freeSlot(void) {
  for (int32_t i = 0; i < openFilesSize; ++i) {
    if (openFiles[i].file == NULL) return i;
  }
  if (openFilesSize > INT32_MAX / 2) return -1;
  const int32_t grown = openFilesSize == 0 ? FIRST_TABLE_SIZE : 2 * openFilesSize;
  OpenFile *table = realloc(openFiles, (size_t)grown * sizeof *table);
  if (table == NULL) return -1;
  memset(table + openFilesSize, 0, (size_t)(grown - openFilesSize) * sizeof *table);
  const int32_t first = openFilesSize;
  openFiles = table;
  openFilesSize = grown;
  return first;
}

/* The slot of a handle, locked, or null (unlocked) for a handle not open. */
static OpenFile *lockedSlot(int32_t handle) {
  pthread_mutex_lock(&openFilesLock);
  if (handle < 0 || handle >= openFilesSize || openFiles[handle].file == NULL) {
    pthread_mutex_unlock(&openFilesLock);
    return NULL;
  }
  return &openFiles[handle];
}

static void unlockSlot(void) { pthread_mutex_unlock(&openFilesLock); }

/* The file's splice; an empty one where it has none. */
static SpliceShape shapeOf(const MemoryFile *file) {
  SpliceShape shape = {0, 0, 0};
  if (file->splice != NULL) {
    shape.offset = file->spliceOffset;
    shape.replacedCount = file->spliceReplaced;
    shape.count = file->spliceCount;
  }
  return shape;
}

static SplicePiece pieceAt(const MemoryFile *file, size_t position, size_t wanted) {
  return splicePieceAt(shapeOf(file), position, wanted);
}

static size_t fileSize(const MemoryFile *file) { return (size_t)splicedSize(shapeOf(file), file->size); }

int32_t krnOpen(const char *fileName, int32_t flags, int32_t permission) {
  (void)permission;
  MemoryFile *file = memoryFileNamed(fileName);
  if (file == NULL) return -1;
  const int writing = (flags & (KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE)) != 0;
  if (writing && file->write == NULL) return -1;
  if (writing && file->splice != NULL && file->spliceReplaced != file->spliceCount) return -1;
  pthread_mutex_lock(&openFilesLock);
  const int32_t handle = freeSlot();
  if (handle >= 0) {
    openFiles[handle].file = file;
    openFiles[handle].position = 0;
  }
  pthread_mutex_unlock(&openFilesLock);
  return handle;
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  OpenFile *slot = lockedSlot(handle);
  if (slot == NULL) return -1;
  int64_t base = 0;
  switch (origin) {
    case KRN_SEEK_SET: base = 0; break;
    case KRN_SEEK_CURRENT: base = (int64_t)slot->position; break;
    case KRN_SEEK_END: base = (int64_t)fileSize(slot->file); break;
    default: base = -1; break;
  }
  const int64_t position = base < 0 ? -1 : base + offset;
  int32_t result = -1;
  if (position >= 0 && position <= INT32_MAX) {
    slot->position = (size_t)position;
    result = (int32_t)position;
  }
  unlockSlot();
  return result;
}

/* Serves what the host holds, spliced; a short count is the end of it. */
int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  if (count < 0 || (buffer == NULL && count > 0)) return -1;
  OpenFile *slot = lockedSlot(handle);
  if (slot == NULL) return -1;
  const MemoryFile *file = slot->file;
  uint8_t *out = buffer;
  size_t done = 0;
  while (done < (size_t)count) {
    const SplicePiece piece = pieceAt(file, slot->position, (size_t)count - done);
    size_t taken = (size_t)piece.length;
    const uint8_t *from = NULL;
    if (piece.spliced) {
      from = file->splice + (slot->position - file->spliceOffset);
    } else {
      const size_t left = piece.sourcePosition < file->size ? file->size - (size_t)piece.sourcePosition : 0;
      if (left < taken) taken = left;
      from = file->data + piece.sourcePosition;
    }
    if (taken > 0) memcpy(out + done, from, taken);
    slot->position += taken;
    done += taken;
    if (taken < piece.length) break;
  }
  unlockSlot();
  return (int32_t)done;
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  if (count < 0 || (buffer == NULL && count > 0)) return -1;
  OpenFile *slot = lockedSlot(handle);
  if (slot == NULL) return -1;
  const MemoryFile *file = slot->file;
  size_t position = slot->position;
  slot->position += (size_t)count;
  unlockSlot();
  /* The sink runs unlocked: it may take its time, and only this thread
   * uses the handle. */
  if (file->write == NULL) return -1;
  const uint8_t *bytes = buffer;
  for (size_t done = 0; done < (size_t)count;) {
    const SplicePiece piece = pieceAt(file, position, (size_t)count - done);
    const uint8_t *from = piece.spliced ? file->splice + (position - file->spliceOffset) : bytes + done;
    if (file->write(file->sinkData, from, (size_t)piece.length) != 1) return -1;
    position += (size_t)piece.length;
    done += (size_t)piece.length;
  }
  return count;
}

int32_t krnClose(int32_t handle) {
  OpenFile *slot = lockedSlot(handle);
  if (slot == NULL) return -1;
  slot->file = NULL;
  slot->position = 0;
  unlockSlot();
  return 0;
}

void *krnAlloc(int32_t size) {
  if (size < 0) return NULL;
  return malloc(size == 0 ? 1 : (size_t)size);
}

void krnFree(void *block) { free(block); }

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (bitmap == NULL || width < 0 || height < 0 || bitsPerPixel <= 0) return -1;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->flags |= BITMAP_FLAG_SET_UP;
  return 1;
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  if (entries == NULL || count <= 0 || count > MAX_PALETTE_ENTRIES) return NULL;
  MemoryPalette *palette = calloc(1, sizeof *palette);
  if (palette == NULL) return NULL;
  palette->count = count;
  memcpy(palette->entries, entries, (size_t)count * 4);
  return palette;
}

void memoryKernelReleasePalette(PaletteHandle palette) { free(palette); }
