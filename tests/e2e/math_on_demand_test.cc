// SPDX-License-Identifier: MIT
// gemimg's stand-ins for the four libm functions that libpng names give
// libm's own results, bit for bit, with every argument where libm takes it.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

extern "C" {
// Calls to these names are bound when the program is linked, while fromLibm looks the same names
// up in the library at run time.
double floor(double x);
double frexp(double x, int *exponent);
double modf(double x, double *whole);
double pow(double x, double y);
}

namespace {

// Comparing words tells 0.0 from -0.0 and lets equal NaNs match, neither of which == does.
uint64_t bits(double value) {
  uint64_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

template <typename Function>
Function fromLibm(const char *name) {
  // The handle is never closed, so the function pointers stay valid.
  void *libm = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(libm, nullptr);
  return reinterpret_cast<Function>(::dlsym(libm, name));
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// 1e-310 is subnormal. Above 2^52 a double has no fraction bits, so 4503599627370497.5 is stored
// as 4503599627370498.
const double kValues[] = {0.0,    -0.0,      0.5,       -0.5,    1.0,    2.2,
                          -2.2,   1.0 / 2.2, 255.0,     65535.0, 1e-310, 4503599627370497.5,
                          -1e300, kInfinity, -kInfinity};

TEST(MathOnDemand, StandInsGiveLibmsResults) {
  const auto libmFloor = fromLibm<double (*)(double)>("floor");
  const auto libmFrexp = fromLibm<double (*)(double, int *)>("frexp");
  const auto libmModf = fromLibm<double (*)(double, double *)>("modf");
  const auto libmPow = fromLibm<double (*)(double, double)>("pow");
  ASSERT_TRUE(libmFloor && libmFrexp && libmModf && libmPow);
  for (double x : kValues) {
    // Through a volatile, so that the compiler calls the functions.
    const volatile double input = x;
    EXPECT_EQ(bits(floor(input)), bits(libmFloor(x))) << x;
    // The two start values differ, so an exponent left unwritten by either function shows up as a
    // mismatch; whole and libmWhole do the same.
    int exponent = -1, libmExponent = -2;
    EXPECT_EQ(bits(frexp(input, &exponent)), bits(libmFrexp(x, &libmExponent))) << x;
    EXPECT_EQ(exponent, libmExponent) << x;
    double whole = 1.5, libmWhole = 2.5;
    EXPECT_EQ(bits(modf(input, &whole)), bits(libmModf(x, &libmWhole))) << x;
    EXPECT_EQ(bits(whole), bits(libmWhole)) << x;
    // Negative finite bases with fractional exponents give NaN, while 3.0 keeps the base's sign.
    for (double y : {0.45455, 2.2, 1.0 / 2.2, -1.0, 3.0}) {
      EXPECT_EQ(bits(pow(input, y)), bits(libmPow(x, y))) << x << " ^ " << y;
    }
  }
  // 8 against 9: shows that bits() tells results apart and that pow's argument order counts.
  EXPECT_NE(bits(pow(2.0, 3.0)), bits(pow(3.0, 2.0)));
}

}  // namespace
