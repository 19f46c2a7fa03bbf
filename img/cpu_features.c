// SPDX-License-Identifier: MIT
#include "img/cpu_features.h"

// Any header of the C library's, for its own name (__GLIBC__), which the
// choice below reads: stdbool.h is the compiler's and does not define it.
#include <stdlib.h>

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define IMG_CPU_FEATURES_GLIBC 1
#endif

bool imgHaveAvx2(void) {
#if defined(IMG_CPU_FEATURES_GLIBC)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}
