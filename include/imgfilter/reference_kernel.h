// SPDX-License-Identifier: MIT
/*
 * The reference imaging kernel: the krn services of imgfilter/kernel.h over
 * the system's files (POSIX, or the Windows C runtime) and the C allocator,
 * for hosts that have no kernel of their own. A host links libimgkernel
 * (imgkernel.dll on Windows) and then loads the filter module.
 *
 * Besides the services the module calls, it offers hosts what they need
 * around them: reading and releasing a palette made by krnCreatePalette, and
 * the system error of the last failed file service on the calling thread.
 *
 * Usable from C and C++.
 */
#ifndef IMGKERNEL_REFERENCE_KERNEL_H
#define IMGKERNEL_REFERENCE_KERNEL_H

#include <stdint.h>

#include "imgfilter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries of a palette from krnCreatePalette; 0 for null. */
IMGKERNEL_API int32_t krnPaletteCount(PaletteHandle palette);
/* Its entries, 4 bytes each (blue, green, red, 0), owned by the palette;
 * null for null. */
IMGKERNEL_API const uint8_t *krnPaletteEntries(PaletteHandle palette);
/* Releases a palette from krnCreatePalette; null is ignored. */
IMGKERNEL_API void krnReleasePalette(PaletteHandle palette);
/* The errno value of the last file service that failed on this thread, or 0. */
IMGKERNEL_API int32_t krnLastError(void);

/* Registers descriptor, open for reading or writing, under fileName, for
 * what can be read or written only once as it comes: standard input, a
 * pipe, standard output. Until krnUnregisterStream, krnOpen(fileName) opens
 * no file but gives a new handle on the descriptor, whatever the flags.
 *
 * Read: every new handle starts at the stream's first byte. The stream's
 * first 64 KiB are kept until a handle reads past them (then only the last
 * 64 KiB read), so that a probe of the header and then a load can each read
 * from the start; a read or seek that needs bytes no longer kept fails with
 * ESPIPE, as does a seek from the end. Write: the handle writes straight to
 * the descriptor. krnClose closes the handle only; the descriptor stays the
 * caller's, and must stay open while the name is registered or a handle on it
 * is open. Returns 0, or -1 (errno: EINVAL for a null name or a negative
 * descriptor, EEXIST for a name registered already). */
IMGKERNEL_API int32_t krnRegisterStream(const char *fileName, int32_t descriptor);
/* Ends the registration of fileName; handles open on it go on working.
 * Returns 0, or -1 with errno ENOENT when it is not registered, or with the
 * error of the first krnClose of one of its handles that failed (the name is
 * unregistered all the same): a file system may report a failed write only
 * at a close (EIO, EDQUOT), and a module need not pass that on. */
IMGKERNEL_API int32_t krnUnregisterStream(const char *fileName);

/* Registers under fileName a splice of sourceName (a file, a registered
 * stream or another splice): the source with its bytes [offset, offset +
 * replacedCount) replaced by the count bytes given, for a host that shows the
 * module a file other than as it is stored (a header of its own in front of
 * the file's records, or header words that the host fills in as the module's
 * bytes go out). Until krnUnregisterSplice, krnOpen(fileName, flags,
 * permission) opens sourceName with those flags and gives a handle on the
 * spliced file: reads find the count bytes at offset and the source's bytes
 * from offset + replacedCount after them, and seeks (an end included) count
 * in that file; writes put the count bytes into the source in place of what
 * is written at [offset, offset + count) and every other byte as written.
 * A handle that may write (read-write, write-only, create or truncate)
 * needs count equal to replacedCount; otherwise krnOpen fails with EINVAL.
 * The bytes and the names are copied; handles open on the splice go on
 * working when it is unregistered. Returns 0, or -1 (errno: EINVAL for a
 * null name, the two names equal, a negative value, count above 65536 or
 * null bytes with a count; EEXIST for a name registered already; ENOMEM). */
IMGKERNEL_API int32_t krnRegisterSplice(const char *fileName, const char *sourceName, int32_t offset,
                                        int32_t replacedCount, const uint8_t *bytes, int32_t count);
/* Ends the registration of fileName; returns 0, or -1 with errno ENOENT. */
IMGKERNEL_API int32_t krnUnregisterSplice(const char *fileName);

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_REFERENCE_KERNEL_H */
