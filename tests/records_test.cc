// SPDX-License-Identifier: MIT
// The records seen from C and from C++ are the same records.
#include <gtest/gtest.h>

#include <cstddef>

#include "imgfilter/records.h"

// Checks that sizes and field offsets computed by a C compilation match those computed here, entry
// by entry, so both languages can share one record in memory.
extern "C" size_t recordsLayoutFromC(size_t *offsets, size_t capacity);

namespace {

TEST(RecordsTest, CAndCppAgreeOnLayout) {
  // Entries pair by index alone, so this order must match the C array's.
  const size_t fromCpp[] = {
      sizeof(ImageFileInfo), offsetof(ImageFileInfo, imageSize),    offsetof(ImageFileInfo, compressionName),
      sizeof(ProbeRequest),  offsetof(ProbeRequest, fileHandle),    offsetof(ProbeRequest, info),
      sizeof(BitmapRecord),  offsetof(BitmapRecord, palette),       offsetof(BitmapRecord, orderMode),
      sizeof(LoadRequest),   offsetof(LoadRequest, readBufferSize), offsetof(LoadRequest, sinkUserData),
      sizeof(SaveRequest),   offsetof(SaveRequest, convertOption),  offsetof(SaveRequest, fetchRow),
  };
  size_t fromC[32] = {};
  // The C side returns its full count, 15, even if capacity cuts the copy short.
  ASSERT_EQ(recordsLayoutFromC(fromC, 32), std::size(fromCpp));
  for (size_t i = 0; i < std::size(fromCpp); ++i) EXPECT_EQ(fromC[i], fromCpp[i]) << "entry " << i;
}

TEST(RecordsTest, NamedValues) {
  EXPECT_EQ(IMG_FORMAT_CODE, 52);
  EXPECT_EQ(ROW_FLAG_BASE | ROW_FLAG_FIRST | ROW_FLAG_LAST, 15);
  // The literal's size is 11, its terminating null included.
  EXPECT_GE(sizeof(ImageFileInfo{}.compressionName), sizeof "Run Length");
}

}  // namespace
