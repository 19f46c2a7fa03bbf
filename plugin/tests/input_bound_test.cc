// SPDX-License-Identifier: MIT
// The bound on the bytes a picture can take in the file, at its edges: a
// row's bytes rounded up, every plane counted, and no wrap past 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "plugin/input_bound.h"

namespace {

constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();

struct BoundCase {
  const char *name;
  uint64_t headerBytes;
  uint32_t width;
  uint32_t planes;
  uint64_t rows;
  uint64_t bound;
};

void PrintTo(const BoundCase &c, std::ostream *out) { *out << c.name; }

class PictureBytes : public testing::TestWithParam<BoundCase> {};

TEST_P(PictureBytes, IsTheHeaderAndTheCostliestRecordsOfEveryRow) {
  const BoundCase &c = GetParam();
  EXPECT_EQ(imgpluginPictureBytes(c.headerBytes, c.width, c.planes, c.rows), c.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PictureBytes,
    testing::Values(
        // A row of one byte a plane: 3 bytes of literal and 4 of replication.
        BoundCase{"one_pixel", 16, 1, 1, 1, 16 + 7}, BoundCase{"eight_pixels", 16, 8, 1, 1, 16 + 7},
        BoundCase{"nine_pixels_take_two_bytes", 16, 9, 1, 1, 16 + 4 + 6},
        BoundCase{"four_planes", 18, 640, 4, 400, 18 + 400 * 4 * (4 + 3 * 80)},
        BoundCase{"no_rows_is_the_header", 16, 640, 4, 0, 16},
        BoundCase{"no_width_leaves_the_replication", 16, 0, 1, 2, 16 + 2 * 4},
        BoundCase{"largest_picture", 18, 65535, 4, 65535, 18 + uint64_t{65535} * 4 * (4 + 3 * 8192)},
        // Past 32 bits the product still holds.
        BoundCase{"past_32_bits", 0, 0xFFFFFFFF, 0xFFFFFFFF, 1, uint64_t{0xFFFFFFFF} * (4 + 3 * uint64_t{0x20000000})},
        BoundCase{"rows_past_64_bits", 16, 65535, 4, kMost / 1000, kMost},
        BoundCase{"header_past_64_bits", kMost - 6, 1, 1, 1, kMost}, BoundCase{"just_fits", kMost - 7, 1, 1, 1, kMost},
        BoundCase{"just_under", kMost - 8, 1, 1, 1, kMost - 1}),
    [](const testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

}  // namespace
