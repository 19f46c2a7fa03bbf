// SPDX-License-Identifier: MIT
// libpng, linked in from its archive, names four functions of libm (floor,
// frexp, modf and pow) for gamma tables and for floating-point values in
// chunks, none of which gemimg's conversions ask for. Linking libm would
// cost every start a shared library to map and relocate, a good part of a
// small picture's time (docs/performance.md), so these stand in for the
// four and load libm the first time one of them is called. They are hidden:
// libpng's calls bind to them, and the program does not offer them to the
// libraries it loads (libc has a frexp and a modf of its own).
#include <dlfcn.h>

#include <cstdlib>

#define GEMIMG_HIDDEN __attribute__((visibility("hidden")))

namespace {

void *mathFunction(const char *name) {
  static void *const library = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  void *function = library != nullptr ? ::dlsym(library, name) : nullptr;
  // glibc without its libm is not a system this program can run on.
  if (function == nullptr) std::abort();
  return function;
}

template <typename Function>
Function real(const char *name) {
  return reinterpret_cast<Function>(mathFunction(name));
}

}  // namespace

extern "C" {

GEMIMG_HIDDEN double floor(double x) {
  static const auto function = real<double (*)(double)>("floor");
  return function(x);
}

GEMIMG_HIDDEN double frexp(double x, int *exponent) {
  static const auto function = real<double (*)(double, int *)>("frexp");
  return function(x, exponent);
}

GEMIMG_HIDDEN double modf(double x, double *whole) {
  static const auto function = real<double (*)(double, double *)>("modf");
  return function(x, whole);
}

GEMIMG_HIDDEN double pow(double x, double y) {
  static const auto function = real<double (*)(double, double)>("pow");
  return function(x, y);
}

}  // extern "C"
