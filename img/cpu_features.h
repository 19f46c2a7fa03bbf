// SPDX-License-Identifier: MIT
// What the processor offers, for the paths that use wider instructions.
// Answered by a C file (cpu_features.c): glibc's <sys/platform/x86.h>, which
// reads what the dynamic loader found at start (no CPUID, no constructor of
// the program's own), is a C header that C++ compilers do not all accept.
// MinGW and other C libraries ask the compiler's runtime, and processors
// other than x86-64 have no such paths.
#ifndef IMG_CPU_FEATURES_H
#define IMG_CPU_FEATURES_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// True when AVX2 instructions may run here (the processor has them and the
// system saves their registers).
bool imgHaveAvx2(void);

#ifdef __cplusplus
}
#endif

#endif
