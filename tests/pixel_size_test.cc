// SPDX-License-Identifier: MIT
// The pixel size's conversions in the shared host support.
#include "imgfilter/pixel_size.h"

#include <gtest/gtest.h>

namespace {

TEST(PixelSizeTest, ConvertsToTheNearestWithinAHeaderWord) {
  struct Case {
    uint32_t perMetre;
    uint16_t microns;
  } const fromMetres[] = {
      {0, 0},      {1, 65535},  {15, 65535}, {16, 62500},  {11811, 85},  {23622, 42},
      {23810, 42}, {47619, 21}, {666667, 1}, {2000000, 1}, {2000001, 1}, {4294967295u, 1},
  };
  for (const Case &c : fromMetres) {
    EXPECT_EQ(imgfilterMicronsFromPixelsPerMetre(c.perMetre), c.microns) << c.perMetre;
  }
  struct DpiCase {
    uint32_t dpi;
    uint16_t microns;
  } const fromDpi[] = {{0, 0}, {1, 25400}, {72, 353}, {300, 85}, {600, 42}, {50800, 1}, {65535, 1}};
  for (const DpiCase &c : fromDpi) EXPECT_EQ(imgfilterMicronsFromDotsPerInch(c.dpi), c.microns) << c.dpi;
  EXPECT_EQ(imgfilterPixelsPerMetre(85), 11765u);
  EXPECT_EQ(imgfilterDotsPerInch(85), 299u);
  EXPECT_EQ(imgfilterPixelsPerMetre(0), 0u);
}

// What the header says survives a PNG's pixels per metre, as the
// interface promises, up to 1022 micrometres and no further.
TEST(PixelSizeTest, SizesUpTo1022MicronsSurviveAPngRoundTrip) {
  for (uint32_t microns = 1; microns <= 1022; ++microns) {
    ASSERT_EQ(imgfilterMicronsFromPixelsPerMetre(imgfilterPixelsPerMetre(microns)), microns);
  }
  EXPECT_NE(imgfilterMicronsFromPixelsPerMetre(imgfilterPixelsPerMetre(1023)), 1023);
}

TEST(PixelSizeTest, HeaderBytesAreBigEndianWords) {
  uint8_t bytes[IMGFILTER_PIXEL_SIZE_BYTES] = {};
  imgfilterPixelSizeBytes(0x012A, 0xFF15, bytes);
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x2A);
  EXPECT_EQ(bytes[2], 0xFF);
  EXPECT_EQ(bytes[3], 0x15);
  EXPECT_EQ(IMGFILTER_PIXEL_SIZE_OFFSET, 8);
}

}  // namespace
