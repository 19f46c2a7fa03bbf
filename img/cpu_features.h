// SPDX-License-Identifier: MIT
// What the processor offers, for the paths that use wider instructions.
// With glibc the answer is read from what the dynamic loader found at start
// (no CPUID, no constructor of the program's own); MinGW and other C
// libraries ask the compiler's runtime, and processors other than x86-64
// have no such paths.
#ifndef IMG_CPU_FEATURES_H
#define IMG_CPU_FEATURES_H

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The header's inline functions return C's _Bool, which GCC takes in C++
// and clang does not; for clang the name stands for bool while it is read.
#if defined(__cplusplus) && defined(__clang__)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C keyword, for C++
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define IMG_CPU_FEATURES_GLIBC 1
#endif

namespace img {

// True when AVX2 instructions may run here (the processor has them and the
// system saves their registers).
inline bool haveAvx2() {
#if defined(IMG_CPU_FEATURES_GLIBC)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace img

#endif
