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

/* The contract every kernel keeps, the reference one, a host's own and the
 * test kernels alike (tests/kernel_contract_test.cc holds each of them to
 * it). A failure is a negative value, or null, and changes nothing.
 *
 * Files and handles. A handle is 0 or more and names one open of a file,
 * with a position of its own that starts at 0. Closing a handle that is
 * not open (never opened, or closed already) fails; a host closes each
 * handle once, since a kernel may give a closed handle's number to the
 * next open. */

/* Opens fileName; returns a handle of 0 or more, or a negative value (a
 * missing file opened without KRN_OPEN_CREATE, a null name). */
IMGKERNEL_API int32_t krnOpen(const char *fileName, int32_t flags, int32_t permission);
/* Positions the file at offset from the origin: KRN_SEEK_SET (the start),
 * KRN_SEEK_CURRENT (the position) or KRN_SEEK_END (the end). Returns the new
 * position. A position past the end is allowed (reads there deliver
 * nothing); any other origin, a position before the start or a handle that
 * is not open fails and leaves the position as it was. A position past
 * INT32_MAX, which no result holds, fails too. */
IMGKERNEL_API int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin);
/* Reads up to count bytes from the position and moves it past them;
 * returns the count read, fewer only at the end of the file, 0 at or past
 * the end (not a failure). A negative count, a null buffer with a count
 * above 0 or a handle that is not open fails. */
IMGKERNEL_API int32_t krnRead(int32_t handle, void *buffer, int32_t count);
/* Writes count bytes at the position and moves it past them; returns the
 * count written or a negative value. */
IMGKERNEL_API int32_t krnWrite(int32_t handle, const void *buffer, int32_t count);
/* Closes the handle; returns 0, or a negative value for a handle that is
 * not open. */
IMGKERNEL_API int32_t krnClose(int32_t handle);
/* Returns a block of at least size bytes, or null when there is no memory
 * for it. A size of 0 gives a block too, distinct from every other live
 * block, for krnFree to release; a negative size gives null. */
IMGKERNEL_API void *krnAlloc(int32_t size);
/* Releases a block from krnAlloc; null is ignored. */
IMGKERNEL_API void krnFree(void *block);
/* Sets bitmap up for an image of that size and depth: sets its width,
 * height and bitsPerPixel and adds BITMAP_FLAG_SET_UP to its flags,
 * leaving every other field and flag as it was, and returns 1. A null
 * bitmap, a negative width or height or a bitsPerPixel below 1 fails and
 * leaves the bitmap as it was. */
IMGKERNEL_API int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel);
/* Makes a palette from count entries of 4 bytes (blue, green, red, 0). */
IMGKERNEL_API PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* IMGFILTER_KERNEL_H */
