/*
 * The reference imaging kernel: the krn services of filter/kernel.h over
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

#include "filter/kernel.h"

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

#ifdef __cplusplus
}
#endif

#endif /* IMGKERNEL_REFERENCE_KERNEL_H */
