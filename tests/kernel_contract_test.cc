// SPDX-License-Identifier: MIT
// The kernel contract of imgfilter/kernel.h, written once and built
// against every kernel (tests/CMakeLists.txt, web/CMakeLists.txt): the
// reference kernel, the plugins' memory kernel, and the test, fuzz, bench
// and web kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "imgfilter/kernel.h"
#include "tests/kernel_contract.h"

// The cases of misuse, which a kernel that stops the run on misuse is not
// put to.
#define SKIP_WHERE_MISUSE_STOPS_THE_RUN() \
  if (contract::misuseStopsTheRun()) GTEST_SKIP() << "this kernel stops the run on misuse"

namespace {

// Checks the results and side effects of the kernel calls for files, memory and bitmap set-up. The
// fixture opens a file of ten bytes before each test and closes it afterwards, and each byte is
// its position plus 10, so nextByte tells where the handle stands. Tests of a refused call use
// this to show that the position did not move. Tests that misuse a call skip themselves where the
// kernel would stop the run.
const std::vector<uint8_t> kBytes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

class KernelContract : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = krnOpen(contract::readableFile(kBytes).c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    // A fatal failure here skips the test body, but TearDown still runs, which is why it looks at
    // the handle before closing it.
    ASSERT_GE(handle_, 0);
  }
  void TearDown() override {
    if (handle_ >= 0) {
      EXPECT_EQ(krnClose(handle_), 0);
    }
  }
  // The byte at the position, or -1 when the read delivers none.
  int nextByte() const {
    // Moves the position on by one when it delivers a byte. Bytes are 0 to 255, so -1 cannot be
    // mistaken for one.
    uint8_t byte = 0;
    return krnRead(handle_, &byte, 1) == 1 ? byte : -1;
  }
  int32_t handle_ = -1;
};

TEST_F(KernelContract, AMissingFileDoesNotOpen) {
  EXPECT_LT(krnOpen(contract::missingFile().c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), 0);
}

TEST_F(KernelContract, EveryOpenHasAPositionOfItsOwn) {
  const int32_t other = krnOpen(contract::readableFile(kBytes).c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(other, 0);
  EXPECT_NE(other, handle_);
  EXPECT_EQ(nextByte(), 10);
  EXPECT_EQ(nextByte(), 11);
  uint8_t byte = 0;
  // Two reads on the first handle have brought it to position 2; this one must still stand at 0.
  // nextByte reads the fixture's handle, so the call is written out.
  EXPECT_EQ(krnRead(other, &byte, 1), 1);
  EXPECT_EQ(byte, 10);
  EXPECT_EQ(krnClose(other), 0);
}

TEST_F(KernelContract, SeeksFromEachOrigin) {
  EXPECT_EQ(krnSeek(handle_, 4, KRN_SEEK_SET), 4);
  EXPECT_EQ(nextByte(), 14);
  // The read before this moved the position from 4 to 5, so 2 further is 7. The next read leaves
  // it at 8, and 3 back gives 5.
  EXPECT_EQ(krnSeek(handle_, 2, KRN_SEEK_CURRENT), 7);
  EXPECT_EQ(nextByte(), 17);
  EXPECT_EQ(krnSeek(handle_, -3, KRN_SEEK_CURRENT), 5);
  EXPECT_EQ(krnSeek(handle_, -1, KRN_SEEK_END), 9);
  EXPECT_EQ(nextByte(), 19);
  EXPECT_EQ(krnSeek(handle_, 0, KRN_SEEK_END), 10);
}

TEST_F(KernelContract, AnUnknownOriginFailsAndLeavesThePosition) {
  ASSERT_EQ(krnSeek(handle_, 3, KRN_SEEK_SET), 3);
  for (const int32_t origin : {3, -1, 99}) {
    EXPECT_LT(krnSeek(handle_, 1, origin), 0) << origin;
  }
  // Position 3 holds 13. A seek that had been taken from the start would give 11 here.
  EXPECT_EQ(nextByte(), 13);
}

TEST_F(KernelContract, APositionBeforeTheStartFailsAndLeavesThePosition) {
  ASSERT_EQ(krnSeek(handle_, 2, KRN_SEEK_SET), 2);
  // Each offset lands exactly one byte before the start: 0 - 1, 2 - 3 and 10 - 11.
  EXPECT_LT(krnSeek(handle_, -1, KRN_SEEK_SET), 0);
  EXPECT_LT(krnSeek(handle_, -3, KRN_SEEK_CURRENT), 0);
  EXPECT_LT(krnSeek(handle_, -11, KRN_SEEK_END), 0);
  EXPECT_EQ(nextByte(), 12);
}

TEST_F(KernelContract, ReadsStopAtTheEndAndDeliverNothingPastIt) {
  ASSERT_EQ(krnSeek(handle_, 6, KRN_SEEK_SET), 6);
  uint8_t buffer[16];
  std::memset(buffer, 0xEE, sizeof buffer);
  // From position 6 only 4 of the 16 bytes asked for exist, so the fill must survive from
  // buffer[4] on.
  EXPECT_EQ(krnRead(handle_, buffer, sizeof buffer), 4);
  EXPECT_EQ(buffer[0], 16);
  EXPECT_EQ(buffer[3], 19);
  EXPECT_EQ(buffer[4], 0xEE);
  EXPECT_EQ(krnRead(handle_, buffer, sizeof buffer), 0);
  EXPECT_EQ(krnRead(handle_, buffer, 0), 0);
  // A position past the end is allowed; nothing is read there.
  EXPECT_EQ(krnSeek(handle_, 100, KRN_SEEK_SET), 100);
  EXPECT_EQ(krnRead(handle_, buffer, sizeof buffer), 0);
}

TEST_F(KernelContract, ABadReadFails) {
  SKIP_WHERE_MISUSE_STOPS_THE_RUN();
  uint8_t byte = 0;
  EXPECT_LT(krnRead(handle_, &byte, -1), 0);
  EXPECT_LT(krnRead(handle_, nullptr, 1), 0);
  // Neither refused read may use up a byte.
  EXPECT_EQ(nextByte(), 10);
}

TEST_F(KernelContract, AHandleClosesOnce) {
  SKIP_WHERE_MISUSE_STOPS_THE_RUN();
  ASSERT_EQ(krnClose(handle_), 0);
  EXPECT_LT(krnClose(handle_), 0);
  uint8_t byte = 0;
  EXPECT_LT(krnRead(handle_, &byte, 1), 0);
  EXPECT_LT(krnSeek(handle_, 0, KRN_SEEK_SET), 0);
  // The handle is already closed; without this TearDown would close it again and fail.
  handle_ = -1;
  EXPECT_LT(krnClose(123456), 0);
}

TEST_F(KernelContract, AllocOfNoBytesIsABlockOfItsOwn) {
  // An empty block still has an address, so a caller can take null to mean failure. Two live
  // blocks must differ.
  void *first = krnAlloc(0);
  void *second = krnAlloc(0);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(first, second);
  krnFree(first);
  krnFree(second);
  krnFree(nullptr);
  EXPECT_EQ(krnAlloc(-1), nullptr);
  auto *block = static_cast<uint8_t *>(krnAlloc(64));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 64);
  krnFree(block);
}

TEST_F(KernelContract, InitBitmapSetsTheSizeDepthAndSetUpFlagAlone) {
  BitmapRecord bitmap{};
  // These fields get values of their own first, so that a call which cleared or replaced them
  // would show.
  bitmap.flags = 0x40;
  bitmap.colorCount = 7;
  bitmap.rowOrder = ROW_ORDER_BOTTOM_UP;
  bitmap.orderMode = 3;
  ASSERT_EQ(krnInitBitmap(&bitmap, 640, 400, 4), 1);
  EXPECT_EQ(bitmap.width, 640);
  EXPECT_EQ(bitmap.height, 400);
  EXPECT_EQ(bitmap.bitsPerPixel, 4);
  EXPECT_EQ(bitmap.flags, 0x40 | BITMAP_FLAG_SET_UP);
  EXPECT_EQ(bitmap.colorCount, 7);
  EXPECT_EQ(bitmap.palette, nullptr);
  EXPECT_EQ(bitmap.rowOrder, ROW_ORDER_BOTTOM_UP);
  EXPECT_EQ(bitmap.orderMode, 3);
}

TEST_F(KernelContract, InitBitmapRefusesWhatNoBitmapHas) {
  SKIP_WHERE_MISUSE_STOPS_THE_RUN();
  BitmapRecord bitmap{};
  bitmap.width = 5;
  // Each triple has one bad value: a negative width, a negative height or a depth of 0. The width
  // of 5 set above shows that nothing is written before the refusal.
  for (const auto &[width, height, bits] : {std::tuple{-1, 1, 1}, std::tuple{1, -1, 1}, std::tuple{1, 1, 0}}) {
    EXPECT_LT(krnInitBitmap(&bitmap, width, height, bits), 0);
  }
  EXPECT_EQ(bitmap.width, 5);
  EXPECT_EQ(bitmap.flags, 0);
  EXPECT_LT(krnInitBitmap(nullptr, 1, 1, 1), 0);
}

}  // namespace
