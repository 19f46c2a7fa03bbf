// SPDX-License-Identifier: MIT
// The one rule by which every host reduces colour to one plane: its values
// pinned over every colour, so that no host's output moves, and the C view
// (the gdk-pixbuf loader's) the same as the C++ one (gemimg's, the Qt
// plugin's) for every threshold.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/convert.h"
#include "host/raster.h"
#include "support/one_plane.h"

extern "C" int onePlaneBlackFromC(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold);

namespace {

// FNV-1a over a sequence of small values.
class Digest {
 public:
  void add(uint32_t value) {
    state_ ^= value;
    state_ *= 1099511628211U;
  }
  uint64_t value() const { return state_; }

 private:
  uint64_t state_ = 14695981039346656037U;
};

constexpr int32_t kThresholds[] = {0, 1, 60, 127, 128, 200, 255};

TEST(OnePlane, LuminanceOfEveryColourIsPinned) {
  Digest digest;
  for (uint32_t red = 0; red < 256; ++red) {
    for (uint32_t green = 0; green < 256; ++green) {
      for (uint32_t blue = 0; blue < 256; ++blue) digest.add(gemimg::luminance(red, green, blue));
    }
  }
  EXPECT_EQ(digest.value(), 0x2bd7e52f7499589aU);
}

TEST(OnePlane, EveryValueOverWhiteAtEveryAlphaIsPinned) {
  Digest digest;
  for (uint32_t value = 0; value < 256; ++value) {
    for (uint32_t alpha = 0; alpha < 256; ++alpha) digest.add(gemimg::overWhite(value, alpha));
  }
  EXPECT_EQ(digest.value(), 0xb134228c6f37913fU);
}

TEST(OnePlane, GreysKeepTheirValueAndTransparencyIsWhite) {
  for (uint32_t value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    EXPECT_EQ(gemimg::luminance(value, value, value), value);
    EXPECT_EQ(gemimg::overWhite(value, 255), value);
    EXPECT_EQ(gemimg::overWhite(value, 0), 255);
  }
}

// Whether gemimg's C++ makes this pixel black: laid over white, its
// luminance reduced by the converter that gemimg encode uses.
int blackFromCxx(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha, int32_t threshold) {
  const uint8_t luminance =
      gemimg::luminance(gemimg::overWhite(red, alpha), gemimg::overWhite(green, alpha), gemimg::overWhite(blue, alpha));
  uint8_t bits = 0;
  gemimg::BilevelConverter(1, gemimg::Reduction{false, threshold}).convert(&luminance, &bits);
  return bits >> 7;
}

// The colours of a grid, at every alpha of a grid, at one threshold: the
// pixels where C and C++ disagree, and each pixel's bit added to digest.
int disagreementsAt(int32_t threshold, Digest &digest) {
  int disagreements = 0;
  constexpr uint32_t kStep = 15;
  for (uint32_t alpha = 0; alpha < 256; alpha += kStep) {
    for (uint32_t red = 0; red < 256; red += kStep) {
      for (uint32_t green = 0; green < 256; green += kStep) {
        for (uint32_t blue = 0; blue < 256; blue += kStep) {
          const int black = blackFromCxx(red, green, blue, alpha, threshold);
          if (onePlaneBlackFromC(red, green, blue, alpha, threshold) != black) ++disagreements;
          digest.add(static_cast<uint32_t>(black));
        }
      }
    }
  }
  return disagreements;
}

// The loader's C and gemimg's C++ make the same bit for every colour of a
// grid, at every alpha of a grid and every threshold, and both the bits
// that were made before the rule was shared.
TEST(OnePlane, CAndCxxGiveTheSameBitsAtEveryThreshold) {
  Digest digest;
  for (const int32_t threshold : kThresholds) {
    SCOPED_TRACE(threshold);
    EXPECT_EQ(disagreementsAt(threshold, digest), 0);
  }
  EXPECT_EQ(digest.value(), 0xd5336798b65338c7U);
}

}  // namespace
