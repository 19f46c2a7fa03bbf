// SPDX-License-Identifier: MIT
/*
 * The imaging kernel services that the filter module imports.
 *
 * The module contains no kernel: these symbols are resolved in the host
 * process, from the host's own kernel or from a kernel library that the host
 * links (libimgkernel is the reference one). File handles are non-negative
 * 32-bit integers; a negative result means failure.
 *
 * Usable from C and C++.
 */
#ifndef IMGFILTER_KERNEL_H
#define IMGFILTER_KERNEL_H

#include <stdint.h>

#include "imgfilter/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags, combined by addition. The module opens with
 * KRN_OPEN_UNTRANSLATED to read, and with
 * KRN_OPEN_UNTRANSLATED | KRN_OPEN_TRUNCATE | KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE
 * (0x8302) to create. */
#define KRN_OPEN_READ_ONLY 0x0000
#define KRN_OPEN_READ_WRITE 0x0002
#define KRN_OPEN_CREATE 0x0100
#define KRN_OPEN_TRUNCATE 0x0200
#define KRN_OPEN_UNTRANSLATED 0x8000

/* Permissions of krnOpen. */
#define KRN_PERMISSION_WRITE 0x0080
#define KRN_PERMISSION_READ 0x0100

/* Seek origins. */
#define KRN_SEEK_SET 0
#define KRN_SEEK_CURRENT 1
#define KRN_SEEK_END 2

/* On Windows the services are declared without dllimport: a call goes
 * through the import library's thunk when the kernel is a DLL, and the same
 * objects also link with a kernel linked in statically. */
#if defined(_WIN32) && defined(IMGKERNEL_BUILDING)
#define IMGKERNEL_API __declspec(dllexport)
#elif defined(_WIN32)
#define IMGKERNEL_API
#else
#define IMGKERNEL_API __attribute__((visibility("default")))
#endif

/* Opens fileName; returns a handle of 0 or more, or a negative value. */
IMGKERNEL_API int32_t krnOpen(const char *fileName, int32_t flags, int32_t permission);
/* Positions the file; returns the new position or a negative value. */
IMGKERNEL_API int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin);
/* Reads up to count bytes; returns the count read (fewer only at the end of
 * the file) or a negative value. */
IMGKERNEL_API int32_t krnRead(int32_t handle, void *buffer, int32_t count);
/* Writes count bytes; returns the count written or a negative value. */
IMGKERNEL_API int32_t krnWrite(int32_t handle, const void *buffer, int32_t count);
/* Closes the handle; returns 0 or a negative value. */
IMGKERNEL_API int32_t krnClose(int32_t handle);
/* Returns a block of at least size bytes, or null. */
IMGKERNEL_API void *krnAlloc(int32_t size);
/* Releases a block from krnAlloc; null is ignored. */
IMGKERNEL_API void krnFree(void *block);
/* Sets bitmap up for an image of that size and depth; afterwards its width
 * field holds width. Returns 1, or a negative value. */
IMGKERNEL_API int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel);
/* Makes a palette from count entries of 4 bytes (blue, green, red, 0). */
IMGKERNEL_API PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* IMGFILTER_KERNEL_H */
