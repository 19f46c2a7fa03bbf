// SPDX-License-Identifier: MIT
// fltLoad against a recording host and the test kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "img/loader.h"
#include "img/plane_merge.h"
#include "imgfilter/records.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/test_kernel.h"

namespace {

using imgfiles::file;
using imgfiles::header;
using testkernel::Service;

// Loads small pictures through fltLoad and checks the rows, flags, bitmap fields and kernel calls
// that come of it. loadBytes stores the bytes in the test kernel, and the load then runs with a
// host that describes the file and records each row handed to its sink. Kernel, host and bitmap
// keep their state between loads, so a test that loads in a loop resets what the next round
// depends on. The fixture ends by checking that buffers and handles were given back. Other tests
// set the plane merge paths against each other and read files written by pbmtogem.
constexpr int32_t kBase = ROW_FLAG_BASE;
constexpr int32_t kFirst = ROW_FLAG_BASE | ROW_FLAG_FIRST;
constexpr int32_t kLast = ROW_FLAG_BASE | ROW_FLAG_LAST;

// A bitmap not yet set up, with the depth the caller wants. The tests load with 1, 4 and 8; 0 and
// 2 are refused.
BitmapRecord targetBitmap(int32_t bitsPerPixel = 1) {
  BitmapRecord bitmap{};
  bitmap.bitsPerPixel = bitsPerPixel;
  return bitmap;
}

// Sets the probe on each call, because tests assign a fresh Host between loads and that clears it.
int32_t loadFile(loadhost::Host &host, const char *fileName, BitmapRecord &bitmap, int32_t readBufferSize = 4096) {
  host.probe = &fltInfo;
  return loadhost::load(&fltLoad, host, fileName, bitmap, readBufferSize);
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { testkernel::reset(); }
  // Sees only what happened since the last reset. A test that resets in a loop has to check its
  // earlier rounds itself.
  void TearDown() override {
    EXPECT_EQ(testkernel::liveBuffers(), 0);
    EXPECT_EQ(testkernel::openHandles(), 0);
    EXPECT_FALSE(host.calledAfterReturn);
  }

  // rowBytes is how much of each row the sink copies, so it must not exceed the loader's row
  // buffer. Rows pile up in the host over several loads unless the test clears them.
  int32_t loadBytes(const std::vector<uint8_t> &bytes, int32_t rowBytes, int32_t readBufferSize = 4096) {
    testkernel::putFile("in.img", bytes);
    host.rowBytes = rowBytes;
    return loadFile(host, "in.img", bitmap, readBufferSize);
  }

  std::vector<int32_t> deliveredIndices() const {
    std::vector<int32_t> indices;
    for (const auto &row : host.rows) indices.push_back(row.index);
    return indices;
  }

  loadhost::Host host;
  BitmapRecord bitmap = targetBitmap();
};

TEST_F(LoaderTest, DeliversRowsWithTheirFlags) {
  // 0x02 is a run of two zero bytes, which fills the first row of 16 pixels. 0x80 0x02 takes the
  // next two bytes as they stand for the second.
  ASSERT_EQ(loadBytes(file(header(16, 2), {0x02, 0x80, 0x02, 0x0F, 0xF0}), 2), RESULT_OK);
  ASSERT_EQ(host.rows.size(), 2u);
  EXPECT_EQ(host.rows[0].index, 0);
  EXPECT_EQ(host.rows[0].flags, kFirst);
  EXPECT_EQ(host.rows[0].lineCount, 1);
  EXPECT_EQ(host.rows[0].bytes, (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(host.rows[1].index, 1);
  EXPECT_EQ(host.rows[1].flags, kLast);
  EXPECT_EQ(host.rows[1].bytes, (std::vector<uint8_t>{0x0F, 0xF0}));
  EXPECT_EQ(bitmap.width, 16);
  EXPECT_EQ(bitmap.height, 2);
  EXPECT_EQ(bitmap.bitsPerPixel, 1);
  EXPECT_EQ(bitmap.rowOrder, ROW_ORDER_TOP_DOWN);
}

TEST_F(LoaderTest, OneRowGetsAllFlags) {
  // 0x81 is a run of one 0xFF byte. The only row is first and last at once, so it carries both
  // flags on top of the base.
  ASSERT_EQ(loadBytes(file(header(8, 1), {0x81}), 1), RESULT_OK);
  ASSERT_EQ(host.rows.size(), 1u);
  EXPECT_EQ(host.rows[0].flags, 15);
}

TEST_F(LoaderTest, CallsTheKernelInOrder) {
  ASSERT_EQ(loadBytes(file(header(8, 1), {0x81}), 1, 100), RESULT_OK);
  EXPECT_EQ(host.infoCalls, 1);
  const auto &log = testkernel::calls();
  // The host's own probe (open, seek, read, close) comes first.
  std::vector<Service> sequence;
  // Skips the four calls of the probe, so log[4] is the loader's own open.
  for (size_t i = 4; i < log.size(); ++i) sequence.push_back(log[i].service);
  EXPECT_EQ(sequence, (std::vector<Service>{Service::Open, Service::Seek, Service::InitBitmap, Service::CreatePalette,
                                            Service::Alloc, Service::Alloc, Service::Alloc, Service::Read,
                                            Service::Free, Service::Free, Service::Free, Service::Close}));
  EXPECT_EQ(log[4].args, (std::vector<int64_t>{0x8000, 0x100}));
  EXPECT_EQ(log[5].args[1], 0);
  EXPECT_EQ(log[5].args[2], 0);
  // The bitmap, then the picture's width, height and depth.
  EXPECT_EQ(log[6].args, (std::vector<int64_t>{reinterpret_cast<intptr_t>(&bitmap), 8, 1, 1}));
  EXPECT_EQ(log[8].args[0], 100);          // the input buffer
  // Four bytes a pixel of width plus 16, so 48 here, even though this picture has one plane.
  EXPECT_EQ(log[9].args[0], 8 * 4 + 16);   // the plane buffer
  EXPECT_EQ(log[10].args[0], 8 * 4 + 16);  // the output row
  // The read asks for the whole input buffer. Header and data of this small file arrive together,
  // so no second read follows.
  EXPECT_EQ(log[11].args[1], 100);
  // Released input, output row, then plane buffer.
  EXPECT_EQ(log[12].args[0], log[8].result);
  EXPECT_EQ(log[13].args[0], log[10].result);
  EXPECT_EQ(log[14].args[0], log[9].result);
}

TEST_F(LoaderTest, PalettesReachTheKernel) {
  struct PaletteCase {
    int planes;
    std::vector<uint8_t> firstEntries;  // blue, green, red, 0
  };
  const std::vector<uint8_t> white = {255, 255, 255, 0};
  // A height of 0 needs no row data, yet the palette is still made. One plane gives white then
  // black; four planes give sixteen entries, of which the first three are compared here.
  for (const auto &c : {PaletteCase{1, {255, 255, 255, 0, 0, 0, 0, 0}},
                        PaletteCase{4, {255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0}}}) {
    SCOPED_TRACE(c.planes);
    // Empties the call log, so that the palette looked up below belongs to this round.
    testkernel::reset();
    bitmap = targetBitmap();
    ASSERT_EQ(loadBytes(header(8, 0, c.planes), 0), RESULT_OK);
    const auto palettes = testkernel::callsOf(Service::CreatePalette);
    ASSERT_EQ(palettes.size(), 1u);
    const int32_t count = c.planes == 1 ? 2 : 16;
    EXPECT_EQ(palettes[0].args[0], count);
    EXPECT_EQ(bitmap.colorCount, count);
    EXPECT_EQ(reinterpret_cast<intptr_t>(bitmap.palette), palettes[0].result);
    const std::vector<uint8_t> &entries = palettes[0].bytes;
    ASSERT_EQ(entries.size(), static_cast<size_t>(count) * 4);
    EXPECT_TRUE(std::equal(c.firstEntries.begin(), c.firstEntries.end(), entries.begin()));
  }
  // The sixteen colours, as blue, green, red, 0.
  const std::vector<uint8_t> sixteen = testkernel::callsOf(Service::CreatePalette)[0].bytes;
  // Written as red, green, blue, so the loop compares in reverse. Entry 1 is red and must arrive
  // as 0, 0, 255, 0. The log still holds the last round, the one with four planes.
  const uint8_t expectedRgb[16][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                                      {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                                      {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sixteen[i * 4 + 0], expectedRgb[i][2]);
    EXPECT_EQ(sixteen[i * 4 + 1], expectedRgb[i][1]);
    EXPECT_EQ(sixteen[i * 4 + 2], expectedRgb[i][0]);
    EXPECT_EQ(sixteen[i * 4 + 3], 0);
  }
}

TEST_F(LoaderTest, OrderModeIsNormalised) {
  // Zero stays 0 and each other value, negative ones too, becomes 1. The row order starts at 2 to
  // show that the loader overwrites it.
  for (auto [given, kept] : {std::pair{0, 0}, {1, 1}, {2, 1}, {5, 1}, {-1, 1}}) {
    SCOPED_TRACE(given);
    testkernel::reset();
    bitmap = targetBitmap();
    bitmap.orderMode = given;
    bitmap.rowOrder = 2;
    ASSERT_EQ(loadBytes(header(8, 0), 0), RESULT_OK);
    EXPECT_EQ(bitmap.orderMode, kept);
    EXPECT_EQ(bitmap.rowOrder, ROW_ORDER_TOP_DOWN);
  }
}

TEST_F(LoaderTest, SetUpBitmapKeepsItsDimensions) {
  // The flag says the caller has already given the bitmap its size, so the picture's 40 by 1 must
  // not replace 100 by 7.
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.width = 100;
  bitmap.height = 7;
  // A run of five zero bytes, the 40 pixels of the picture's one line.
  ASSERT_EQ(loadBytes(file(header(40, 1), {0x05}), 5), RESULT_OK);
  EXPECT_TRUE(testkernel::callsOf(Service::InitBitmap).empty());
  EXPECT_EQ(bitmap.width, 100);
  EXPECT_EQ(bitmap.height, 7);
  const auto allocs = testkernel::callsOf(Service::Alloc);
  ASSERT_EQ(allocs.size(), 3u);
  // 100 * 4 + 16: the row buffers follow the bitmap's width. The picture's width of 40 would give
  // 176.
  EXPECT_EQ(allocs[1].args[0], 416);
  EXPECT_EQ(allocs[2].args[0], 416);
}

TEST_F(LoaderTest, EmptyPictures) {
  // No rows: set up and allocated, but nothing delivered.
  ASSERT_EQ(loadBytes(header(16, 0), 2), RESULT_OK);
  EXPECT_TRUE(host.rows.empty());
  EXPECT_EQ(testkernel::callsOf(Service::Alloc).size(), 3u);
  // Width 0: rows of no bytes, each still delivered, no record taken.
  testkernel::reset();
  // Drops the bitmap-independent state of the first load, so the indices below start again at row
  // 0.
  host = {};
  ASSERT_EQ(loadBytes(header(0, 3), 0), RESULT_OK);
  EXPECT_EQ(deliveredIndices(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(host.rows[0].flags, kFirst);
  EXPECT_EQ(host.rows[1].flags, kBase);
  EXPECT_EQ(host.rows[2].flags, kLast);
}

TEST_F(LoaderTest, HostStopsTheLoad) {
  // The sink goes on with 1, and each of these other values ends the load and comes back as its
  // result, the positive 7 included.
  for (int32_t stopValue : {0, -3, 7}) {
    SCOPED_TRACE(stopValue);
    testkernel::reset();
    host = {};
    host.stopAtRow = 3;
    host.stopValue = stopValue;
    ASSERT_EQ(loadBytes(file(header(8, 6), {0x81, 0x81, 0x81, 0x81, 0x81, 0x81}), 1), stopValue);
    // Rows 0 to 3: the row at which the host stops has already been delivered.
    EXPECT_EQ(host.rows.size(), 4u);
    EXPECT_EQ(testkernel::liveBuffers(), 0);
    EXPECT_EQ(testkernel::openHandles(), 0);
  }
}

TEST_F(LoaderTest, VerticalReplication) {
  // indices and rows run in parallel: rows[i] holds the bytes expected for the row numbered
  // indices[i].
  struct ReplicationCase {
    const char *name;
    std::vector<uint8_t> bytes;
    int32_t result;
    std::vector<int32_t> indices;
    std::vector<std::vector<uint8_t>> rows;
  };
  const std::vector<uint8_t> ab = {0xAA, 0xBB};
  const std::vector<uint8_t> ff = {0xFF, 0xFF};
  // 00 00 FF n asks for the next line n times, and the record after it supplies that line. In the
  // first case 03 delivers AA BB as rows 0 to 2, and 82, a run of two 0xFF bytes, makes row 3. A
  // count of 09 in a picture of two rows ends at row 1. In the last case rows 0 and 1 come from
  // the repeat, then row 2 finds no data, so the load fails after two good rows.
  const std::vector<ReplicationCase> cases = {
      {"a line three times, then one",
       file(header(16, 4), {0x00, 0x00, 0xFF, 0x03, 0x80, 0x02, 0xAA, 0xBB, 0x82}),
       RESULT_OK,
       {0, 1, 2, 3},
       {ab, ab, ab, ff}},
      {"a count past the last row stops there",
       file(header(16, 2), {0x00, 0x00, 0xFF, 0x09, 0x80, 0x02, 0xAA, 0xBB}),
       RESULT_OK,
       {0, 1},
       {ab, ab}},
      {"a count of 0 is once",
       file(header(16, 2), {0x00, 0x00, 0xFF, 0x00, 0x80, 0x02, 0xAA, 0xBB, 0x82}),
       RESULT_OK,
       {0, 1},
       {ab, ff}},
      {"another marker is ignored",
       file(header(16, 2), {0x00, 0x00, 0x01, 0x03, 0x80, 0x02, 0xAA, 0xBB, 0x82}),
       RESULT_OK,
       {0, 1},
       {ab, ff}},
      {"the count applies to one line only",
       file(header(16, 3), {0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0xAA, 0xBB, 0x82}),
       RESULT_OK,
       {0, 1, 2},
       {ab, ab, ff}},
      {"the data ends after a repeated line",
       file(header(16, 4), {0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0xAA, 0xBB}),
       RESULT_CORRUPT_ROW,
       {0, 1},
       {ab, ab}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testkernel::reset();
    host = {};
    host.scribble = true;  // every copy must come from the intact line
    // The size of the output row buffer for width 16, 80 bytes, so the scribble covers all of it
    // and stops at its end.
    host.scribbleBytes = 16 * 4 + 16;
    // A load leaves the bitmap marked as set up. Kept for the next case, it would hold on to the
    // old height and put the last-row flag on the wrong row.
    bitmap = targetBitmap();
    ASSERT_EQ(loadBytes(c.bytes, 2), c.result);
    EXPECT_EQ(deliveredIndices(), c.indices);
    for (size_t i = 0; i < host.rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(host.rows[i].bytes, c.rows[i]);
      int32_t flags = kBase;
      if (host.rows[i].index == 0) flags |= ROW_FLAG_FIRST;
      // Follows the bitmap's height and not the number of rows delivered, so a load that breaks
      // off early has no row with the last flag.
      if (host.rows[i].index == static_cast<int32_t>(bitmap.height) - 1) flags |= ROW_FLAG_LAST;
      EXPECT_EQ(host.rows[i].flags, flags);
    }
    // A repeat needs no buffer beyond the usual three.
    EXPECT_EQ(testkernel::callsOf(Service::Alloc).size(), 3u);
  }
}

TEST_F(LoaderTest, HostStopsInsideARepeat) {
  host.stopAtRow = 1;
  host.stopValue = -3;
  // The count asks for five rows, but the host refuses row 1, so the remaining copies are not
  // delivered.
  ASSERT_EQ(loadBytes(file(header(8, 5), {0x00, 0x00, 0xFF, 0x05, 0x81}), 1), -3);
  EXPECT_EQ(deliveredIndices(), (std::vector<int32_t>{0, 1}));
}

// Four planes, each plane row padded to whole bytes; plane p is bit p.
TEST_F(LoaderTest, FourPlanesMergeIntoPixels) {
  struct PlaneCase {
    int32_t width;
    std::vector<uint8_t> planes;  // the four plane rows of one line
    std::vector<uint8_t> pixels;  // the delivered row
  };
  // Two pixels share a byte, the left one in the high half, and the leftmost pixel is the top bit
  // of a plane byte. In the case of width 13, pixel 5 is set in planes 0 and 2 and clear in 1 and
  // 3, so its value is 1 + 4 = 5.
  const std::vector<PlaneCase> cases = {
      // Width 2: pixel 0 has all planes set, pixel 1 none.
      {2, {0x80, 0x80, 0x80, 0x80}, {0xF0}},
      // Width 2: pixel 0 in plane 0 only (1), pixel 1 in plane 3 only (8).
      {2, {0x80, 0x00, 0x00, 0x40}, {0x18}},
      // Width 13: pixels 0..12 take the values 0..12 from their bits.
      {13,
       {0b01010101, 0b01010000, 0b00110011, 0b00110000, 0b00001111, 0b00001000, 0b00000000, 0b11111000},
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xC0}},
      // Width 3: an odd width leaves the low half of the last byte 0.
      {3, {0x20, 0x20, 0x20, 0x20}, {0x00, 0xF0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    testkernel::reset();
    host = {};
    // A target depth of 8 is accepted but does not last: the bitmap comes back with the picture's
    // 4 bits.
    bitmap = targetBitmap(8);
    std::vector<uint8_t> bytes = header(c.width, 1, 4);
    // One literal record holds the whole line. Its count is a single byte, so the four plane rows
    // together must not pass 255 bytes.
    bytes.push_back(0x80);
    bytes.push_back(static_cast<uint8_t>(c.planes.size()));
    bytes.insert(bytes.end(), c.planes.begin(), c.planes.end());
    ASSERT_EQ(loadBytes(bytes, static_cast<int32_t>(c.pixels.size())), RESULT_OK);
    ASSERT_EQ(host.rows.size(), 1u);
    EXPECT_EQ(host.rows[0].bytes, c.pixels);
    EXPECT_EQ(bitmap.bitsPerPixel, 4);
    EXPECT_EQ(bitmap.colorCount, 16);
  }
}

// The merge against the pixel rule taken bit by bit, over random plane bytes
// whose padding past the width holds random bits too.
TEST_F(LoaderTest, FourPlaneMergeMatchesThePixelRule) {
  // The fixed seed gives the same plane bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Widths on both sides of whole plane bytes and of larger powers of two, where a merge that
  // works in blocks hands over to its tail.
  for (int32_t width : {1,  2,  3,  5,   7,   8,   9,   12,  15,  16,  17,  23,  24,  25,   31,  32,
                        33, 64, 65, 127, 128, 129, 135, 136, 255, 256, 257, 263, 645, 1024, 1031}) {
    SCOPED_TRACE(width);
    testkernel::reset();
    host = {};
    bitmap = targetBitmap(4);
    const int32_t planeRowBytes = (width + 7) / 8;
    const int32_t height = 3;
    std::vector<uint8_t> bytes = header(width, height, 4);
    std::vector<std::vector<uint8_t>> expected;
    for (int32_t y = 0; y < height; ++y) {
      // The four plane rows of one line, back to back, plane 0 first.
      std::vector<uint8_t> line(static_cast<size_t>(4 * planeRowBytes));
      for (uint8_t &b : line) b = static_cast<uint8_t>(random());
      // A literal record carries at most 255 bytes, so a long line takes several. Width 1024 has
      // 512 plane bytes, split as 255, 255 and 2.
      for (size_t at = 0; at < line.size(); at += 255) {
        const size_t n = std::min<size_t>(255, line.size() - at);
        bytes.push_back(0x80);
        bytes.push_back(static_cast<uint8_t>(n));
        bytes.insert(bytes.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                     line.begin() + static_cast<std::ptrdiff_t>(at + n));
      }
      std::vector<uint8_t> pixels(static_cast<size_t>((width + 1) / 2));
      for (int32_t x = 0; x < width; ++x) {
        int value = 0;
        for (int plane = 0; plane < 4; ++plane) {
          // Pixel 10 lies in byte 1 of each plane row, at bit 7 - 2 = 5. The loop ends at the
          // width, so the random padding bits stay out of the expected row.
          if ((line[static_cast<size_t>(plane) * static_cast<size_t>(planeRowBytes) + static_cast<size_t>(x / 8)] >>
                   (7 - x % 8) &
               1) != 0)
            value |= 1 << plane;
        }
        // Even pixels go to the high half. Values 1 and 8 side by side make 0x18.
        pixels[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? value << 4 : value);
      }
      expected.push_back(pixels);
    }
    ASSERT_EQ(loadBytes(bytes, (width + 1) / 2), RESULT_OK);
    ASSERT_EQ(host.rows.size(), expected.size());
    for (size_t y = 0; y < expected.size(); ++y) EXPECT_EQ(host.rows[y].bytes, expected[y]) << "row " << y;
  }
}

// Every merge path against the table, plane byte by plane byte, over random
// plane bytes and every width up to past four steps of the widest path, so
// each step size meets every tail; the bytes after the row stay untouched.
TEST(MergePlanesTest, EveryPathMatchesTheTable) {
  struct PathCase {
    const char *name;
    img::MergePath path;
  };
  const PathCase paths[] = {{"vector", img::MergePath::Vector}, {"avx2", img::MergePath::Avx2}};
  std::mt19937 random(11);
  constexpr uint8_t kGuard = 0xA5;
  for (const PathCase &p : paths) {
    SCOPED_TRACE(p.name);
    // A path may be missing on the machine that runs the test. It is then named in the output and
    // passed over, not counted as a failure.
    if (!img::canMergeBy(p.path)) {
      std::printf("merge path %s not available here\n", p.name);
      continue;
    }
    for (int32_t width = 1; width <= 4 * 256 + 64; ++width) {
      SCOPED_TRACE(width);
      const auto planeRowBytes = static_cast<size_t>((width + 7) / 8);
      const auto rowBytes = static_cast<size_t>((width + 1) / 2);
      // Exactly as long as the four plane rows, with no spare bytes for a path that loads in wide
      // steps.
      std::vector<uint8_t> planes(4 * planeRowBytes);
      for (uint8_t &b : planes) b = static_cast<uint8_t>(random());
      // 64 guard bytes follow the row in both buffers. The whole vectors are compared, so a path
      // that writes past the row differs from the table even when its pixels are right.
      std::vector<uint8_t> expected(rowBytes + 64, kGuard);
      std::vector<uint8_t> merged(rowBytes + 64, kGuard);
      img::mergePlanes(planes.data(), width, expected.data(), img::MergePath::Table);
      img::mergePlanes(planes.data(), width, merged.data(), p.path);
      ASSERT_EQ(merged, expected);
    }
  }
}

TEST_F(LoaderTest, FourPlaneRepeatsSurviveScribbling) {
  host.scribble = true;
  // 24 bytes, the output row buffer for width 2. Each of the three copies must be 0x18 although
  // the host spoils the buffer after each one.
  host.scribbleBytes = 2 * 4 + 16;
  bitmap = targetBitmap(4);
  ASSERT_EQ(loadBytes(file(header(2, 3, 4), {0x00, 0x00, 0xFF, 0x03, 0x80, 0x04, 0x80, 0x00, 0x00, 0x40}), 1),
            RESULT_OK);
  ASSERT_EQ(host.rows.size(), 3u);
  for (const auto &row : host.rows) EXPECT_EQ(row.bytes, (std::vector<uint8_t>{0x18}));
}

namespace {

// rowsDelivered counts the rows the sink got before the failure, as a load can break off after
// good rows.
struct FailureCase {
  const char *name;
  std::vector<uint8_t> bytes;
  int32_t bitsPerPixel;
  int32_t readBufferSize;
  int32_t result;
  size_t rowsDelivered;
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

std::vector<FailureCase> failureCases() {
  // A header of 9 words is 18 bytes, and the one data byte after it fills row 0 of two. Row 1
  // finds nothing, so one row is delivered before the load fails.
  std::vector<uint8_t> longHeader = header(8, 2, 1, 1, 9);
  longHeader.push_back(0x81);
  // Each case breaks one thing. The run of 3 bytes is too long for a row of 2, so that row is not
  // delivered. A read buffer must hold at least 19 bytes: 18 is refused, and at 19 the long header
  // leaves room for one data byte, so the second row needs another read.
  return {
      {"target depth 2", file(header(8, 1), {0x81}), 2, 4096, RESULT_BAD_BITS, 0},
      {"target depth 0", file(header(8, 1), {0x81}), 0, 4096, RESULT_BAD_BITS, 0},
      {"not a GEM IMG file",
       {'P', '4', '\n', '8', ' ', '1', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       1,
       4096,
       RESULT_BAD_FORMAT,
       0},
      {"a solid run overshoots", file(header(16, 2), {0x03}), 1, 4096, RESULT_CORRUPT_ROW, 0},
      {"the stream ends before the last row", file(header(8, 3), {0x81, 0x81}), 1, 4096, RESULT_CORRUPT_ROW, 2},
      {"header alone", header(8, 1), 1, 4096, RESULT_CORRUPT_ROW, 0},
      {"long header cut short", longHeader, 1, 4096, RESULT_CORRUPT_ROW, 1},
      {"read buffer 0", file(header(8, 1), {0x81}), 1, 0, RESULT_NO_MEMORY, 0},
      {"read buffer 18", file(header(8, 1), {0x81}), 1, 18, RESULT_NO_MEMORY, 0},
      {"read buffer negative", file(header(8, 1), {0x81}), 1, -40, RESULT_NO_MEMORY, 0},
      {"read buffer 19 works", file(header(8, 2, 1, 1, 9), {0x81, 0x81}), 1, 19, RESULT_OK, 2},
  };
}

class LoadFailureTest : public LoaderTest, public testing::WithParamInterface<FailureCase> {};

}  // namespace

TEST_P(LoadFailureTest, ReleasesEverything) {
  const FailureCase &c = GetParam();
  bitmap = targetBitmap(c.bitsPerPixel);
  EXPECT_EQ(loadBytes(c.bytes, 1, c.readBufferSize), c.result);
  EXPECT_EQ(host.rows.size(), c.rowsDelivered);
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
  // The target depth is checked before the host is asked to describe the file.
  if (c.result == RESULT_BAD_BITS) {
    EXPECT_EQ(host.infoCalls, 0);
  }
  // A bad buffer size is found before the first allocation, so there is nothing to give back.
  if (c.result == RESULT_NO_MEMORY) {
    EXPECT_TRUE(testkernel::callsOf(Service::Alloc).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFailureTest, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                           return imgfiles::testName(info.param.name);
                         });

TEST_F(LoaderTest, FileCutInsideItsHeader) {
  // The host describes the file, but what the loader reads is shorter.
  host.describe = [](const char *, ImageFileInfo *info) {
    *info = ImageFileInfo{IMG_FORMAT_CODE, 8, 1, 1, 4, "Run Length"};
    // 1 is the answer that counts as success; the description cases further down show 0 and 2
    // being refused.
    return 1;
  };
  for (size_t size : {0, 3, 15}) {
    SCOPED_TRACE(size);
    testkernel::reset();
    // Clears the rows alone, since a fresh Host would also lose the describe function set above.
    host.rows.clear();
    std::vector<uint8_t> bytes = header(8, 1);
    bytes.resize(size);
    EXPECT_EQ(loadBytes(bytes, 1), RESULT_BAD_FORMAT);
    EXPECT_TRUE(host.rows.empty());
  }
  testkernel::reset();
  std::vector<uint8_t> longHeader = header(8, 1, 1, 1, 9);
  // One byte short of the 18 that a header length of 9 words promises, though the first 16 bytes
  // are whole.
  longHeader.resize(17);
  EXPECT_EQ(loadBytes(longHeader, 1), RESULT_BAD_FORMAT);
  // A first read that fails outright delivers nothing.
  testkernel::reset();
  testkernel::putFile("in.img", file(header(8, 1), {0x81}));
  // describe replaces the probe, so the first read in the kernel's count is the loader's own.
  testkernel::injectFault({Service::Read, 1, -1});
  EXPECT_EQ(loadFile(host, "in.img", bitmap), RESULT_BAD_FORMAT);
}

namespace {

// opened tells whether the loader got as far as opening the file before it refused the
// description.
struct DescriptionCase {
  const char *name;
  int32_t serviceResult;
  ImageFileInfo info;
  int32_t result;
  bool opened;
};

void PrintTo(const DescriptionCase &c, std::ostream *out) { *out << c.name; }

// A wrong service result, format or size is refused before the file is opened. The plane count is
// the exception: with two planes the file is opened first, and the load still ends before any
// buffer is allocated.
const DescriptionCase kDescriptionCases[] = {
    {"service fails", 0, {IMG_FORMAT_CODE, 8, 1, 1, 4, ""}, RESULT_BAD_FORMAT, false},
    {"service returns 2", 2, {IMG_FORMAT_CODE, 8, 1, 1, 4, ""}, RESULT_BAD_FORMAT, false},
    {"another format", 1, {51, 8, 1, 1, 4, ""}, RESULT_BAD_FORMAT, false},
    {"width past 65535", 1, {IMG_FORMAT_CODE, 65536, 1, 1, 0, ""}, RESULT_BAD_FORMAT, false},
    {"negative width", 1, {IMG_FORMAT_CODE, -8, 1, 1, 0, ""}, RESULT_BAD_FORMAT, false},
    {"height past 65535", 1, {IMG_FORMAT_CODE, 8, 0x7FFFFFFF, 1, 0, ""}, RESULT_BAD_FORMAT, false},
    {"two planes", 1, {IMG_FORMAT_CODE, 8, 1, 2, 4, ""}, RESULT_BAD_FORMAT, true},
};

class DescriptionTest : public LoaderTest, public testing::WithParamInterface<DescriptionCase> {};

}  // namespace

TEST_P(DescriptionTest, IsCheckedBeforeAnyAllocation) {
  const DescriptionCase &c = GetParam();
  host.describe = [&c](const char *, ImageFileInfo *info) {
    *info = c.info;
    return c.serviceResult;
  };
  // The file itself is good, so a refusal can come only from the description.
  EXPECT_EQ(loadBytes(file(header(8, 1), {0x81}), 1), c.result);
  // describe opens nothing, so the count holds the loader's opens alone.
  EXPECT_EQ(testkernel::callsOf(Service::Open).size(), c.opened ? 1u : 0u);
  EXPECT_TRUE(testkernel::callsOf(Service::Alloc).empty());
  EXPECT_EQ(testkernel::openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, DescriptionTest, testing::ValuesIn(kDescriptionCases),
                         [](const testing::TestParamInfo<DescriptionCase> &info) {
                           return imgfiles::testName(info.param.name);
                         });

namespace {

// The fault names a kernel service and which of its calls is to fail, counted from 1 over the
// probe and the loader together.
struct KernelCase {
  const char *name;
  testkernel::Fault fault;
  int32_t result;
};

void PrintTo(const KernelCase &c, std::ostream *out) { *out << c.name; }

// The host's probe makes the first open; the loader's calls come after.
const KernelCase kKernelCases[] = {
    {"open fails", {Service::Open, 2, -1}, RESULT_OPEN_FAILED},
    {"input buffer", {Service::Alloc, 1}, RESULT_NO_MEMORY},
    {"plane buffer", {Service::Alloc, 2}, RESULT_NO_MEMORY},
    {"output row", {Service::Alloc, 3}, RESULT_NO_MEMORY},
    {"refill fails", {Service::Read, 3, -1}, RESULT_CORRUPT_ROW},
};

class KernelFailureTest : public LoaderTest, public testing::WithParamInterface<KernelCase> {};

}  // namespace

TEST_P(KernelFailureTest, ComesBackWithEverythingReleased) {
  const KernelCase &c = GetParam();
  // Eight rows of data for a picture of 40 rows, 24 bytes with the header. This is more than the
  // read buffer of 20 holds, so the loader has to read again.
  testkernel::putFile(
      "in.img", file(header(8, 40), std::initializer_list<uint8_t>({0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81})));
  testkernel::injectFault(c.fault);
  host.rowBytes = 1;
  // Read 1 is the probe's, and read 2 brings the header and four rows. Read 3 is the refill that
  // the last case makes fail, so that load ends at row 4.
  EXPECT_EQ(loadFile(host, "in.img", bitmap, 20), c.result);
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, KernelFailureTest, testing::ValuesIn(kKernelCases),
                         [](const testing::TestParamInfo<KernelCase> &info) {
                           return imgfiles::testName(info.param.name);
                         });

TEST_F(LoaderTest, OversizedRowBuffersAreRefused) {
  bitmap.flags = BITMAP_FLAG_SET_UP;
  // Four bytes a pixel at this width is far beyond what an int32_t can hold. The size has to be
  // refused before the first allocation, the input buffer included.
  bitmap.width = 0x7FFFFFF0;
  EXPECT_EQ(loadBytes(file(header(8, 1), {0x81}), 1), RESULT_NO_MEMORY);
  EXPECT_TRUE(testkernel::callsOf(Service::Alloc).empty());
}

// Files written by Netpbm's pbmtogem decode to the pixels of the picture it was given.
TEST(LoaderInteropTest, ReadsWhatPbmtogemWrites) {
  if (std::system("command -v pbmtogem >/dev/null 2>&1") != 0) GTEST_SKIP() << "pbmtogem is not installed";
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap from writing to the same files.
  const fs::path dir = fs::temp_directory_path() / ("loader-interop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 random(7);
  struct Picture {
    int width, height;
    const char *kind;
  };
  // The widths include whole bytes, a single pixel and rows with padding bits. The flat, striped
  // and block pictures bring long runs and repeated lines, the noise hardly any.
  for (const Picture &p : {Picture{16, 4, "black"}, Picture{1, 1, "noise"}, Picture{13, 9, "noise"},
                           Picture{100, 30, "stripes"}, Picture{333, 17, "noise"}, Picture{1000, 5, "blocks"}}) {
    SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + " " + p.kind);
    const int rowBytes = (p.width + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(p.height), std::vector<uint8_t>(rowBytes));
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        bool black = false;
        const std::string kind = p.kind;
        if (kind == "black") black = true;
        if (kind == "noise") black = (random() & 1) != 0;
        if (kind == "stripes") black = (x / 3) % 2 == 0;
        // Blocks 200 pixels wide and two rows high, so neighbouring rows are often the same.
        if (kind == "blocks") black = (y / 2 + x / 200) % 2 == 0;
        // In this form of PBM a set bit is black and the leftmost pixel is the top bit. Pixel 10
        // is 0x20 in byte 1.
        if (black) rows[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    const fs::path pbm = dir / "in.pbm";
    const fs::path img = dir / "in.img";
    {
      // The stream closes at the end of this block, so the picture is fully written before
      // pbmtogem reads it.
      std::ofstream out(pbm, std::ios::binary);
      out << "P4\n" << p.width << " " << p.height << "\n";
      for (const auto &row : rows) out.write(reinterpret_cast<const char *>(row.data()), rowBytes);
    }
    const std::string command = "pbmtogem " + pbm.string() + " > " + img.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(img, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // This test does not use the fixture, so it resets the kernel itself for each picture.
    testkernel::reset();
    testkernel::putFile("in.img", bytes);
    loadhost::Host host;
    host.rowBytes = rowBytes;
    BitmapRecord bitmap = targetBitmap();
    ASSERT_EQ(loadFile(host, "in.img", bitmap), RESULT_OK);
    ASSERT_EQ(host.rows.size(), rows.size());
    for (int y = 0; y < p.height; ++y) {
      // Only the picture's pixels count: the padding bits of a row are the encoder's.
      std::vector<uint8_t> got = host.rows[y].bytes;
      // Width 13 leaves 5 pixels in the last byte, and 0xFF << 3 keeps its top 5 bits. The
      // expected rows have zeros there.
      if (p.width % 8 != 0) got.back() &= static_cast<uint8_t>(0xFF << (8 - p.width % 8));
      EXPECT_EQ(got, rows[y]) << "row " << y;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
