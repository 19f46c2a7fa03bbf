// SPDX-License-Identifier: MIT
// The run encoder, record by record, and the output block: when it is
// written, how much, and what a short write does.
#include "img/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/random_rows.h"
#include "tests/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkernel::Service;

constexpr int32_t kCreateFlags = KRN_OPEN_UNTRANSLATED | KRN_OPEN_TRUNCATE | KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE;

Bytes repeat(int count, uint8_t value) { return Bytes(static_cast<size_t>(count), value); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Bytes in which no byte equals its neighbour: first, first + 1, ...
Bytes distinct(int count, uint8_t first = 1) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
  return bytes;
}

Bytes slice(const Bytes &bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A sink whose block lives in the test and whose file is in the test kernel.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // A fresh kernel, file and empty sink.
  void open() {
    testkernel::reset();
    handle = krnOpen("out.img", kCreateFlags, KRN_PERMISSION_WRITE);
    ASSERT_GE(handle, 0);
    block.assign(img::kBlockBytes, 0);
    sink = img::ByteSink{handle, block.data(), 0};
  }

  // Encodes one row and flushes; the file then holds exactly its records.
  Bytes encoded(const Bytes &row, bool invert) {
    EXPECT_EQ(img::encodeRow(sink, row.data(), static_cast<int32_t>(row.size()), invert).code, RESULT_OK);
    EXPECT_EQ(img::flushSink(sink).code, RESULT_OK);
    return testkernel::fileBytes("out.img");
  }

  std::vector<int64_t> writeCounts() {
    std::vector<int64_t> counts;
    for (const auto &call : testkernel::callsOf(Service::Write)) counts.push_back(call.args[1]);
    return counts;
  }

  int32_t handle = -1;
  Bytes block;
  img::ByteSink sink{};
};

struct EncodeCase {
  const char *name;
  Bytes row;
  bool invert;
  Bytes records;
};

std::vector<EncodeCase> encodeCases() {
  const Bytes unique300 = distinct(300);
  const Bytes unique127 = distinct(127);
  return {
      {"empty row", {}, false, {}},
      {"mixed runs and literals",
       {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x56, 0x56, 0x78},
       false,
       {0x03, 0x82, 0x80, 0x02, 0x12, 0x34, 0x00, 0x03, 0x56, 0x80, 0x01, 0x78}},
      {"two equal bytes are a run", {0x12, 0x12}, false, {0x00, 0x02, 0x12}},
      {"a literal closed by a run", {0x12, 0x34, 0x34}, false, {0x80, 0x01, 0x12, 0x00, 0x02, 0x34}},
      {"a single-byte row is a literal", {0x5A}, false, {0x80, 0x01, 0x5A}},
      {"a single zero byte is a literal, not a solid run", {0x00}, false, {0x80, 0x01, 0x00}},
      {"the last byte never starts a run", {0x00, 0x00, 0xFF}, false, {0x02, 0x80, 0x01, 0xFF}},
      {"127 zeros are one run", repeat(127, 0x00), false, {0x7F}},
      {"300 zeros are cut after 127", repeat(300, 0x00), false, {0x7F, 0x7F, 0x2E}},
      {"300 ones are cut after 127", repeat(300, 0xFF), false, {0xFF, 0xFF, 0xAE}},
      {"130 pattern bytes are cut after 127", repeat(130, 0x55), false, {0x00, 0x7F, 0x55, 0x00, 0x03, 0x55}},
      {"129 zeros leave a rest run of two", repeat(129, 0x00), false, {0x7F, 0x02}},
      {"128 zeros leave a rest of one for a literal", repeat(128, 0x00), false, {0x7F, 0x80, 0x01, 0x00}},
      {"the rest of one opens the following literal",
       concat({repeat(128, 0x00), {0x12, 0x34}}),
       false,
       {0x7F, 0x80, 0x03, 0x00, 0x12, 0x34}},
      {"300 distinct bytes fill 126-byte literals", unique300, false,
       concat({{0x80, 0x7E},
               slice(unique300, 0, 126),
               {0x80, 0x7E},
               slice(unique300, 126, 126),
               {0x80, 0x30},
               slice(unique300, 252, 48)})},
      {"a full literal before the last byte", unique127, false,
       concat({{0x80, 0x7E}, slice(unique127, 0, 126), {0x80, 0x01, unique127[126]}})},
      {"a full literal closed by a run", concat({distinct(126), {0x00, 0x00}}), false,
       concat({{0x80, 0x7E}, distinct(126), {0x02}})},
      {"inverted: zeros become ones, the rest literal", {0x00, 0x00, 0xFF, 0x12}, true, {0x82, 0x80, 0x02, 0x00, 0xED}},
      {"inverted: ones become a solid run of zeros", repeat(300, 0xFF), true, {0x7F, 0x7F, 0x2E}},
      {"inverted: zeros become solid runs of ones", repeat(300, 0x00), true, {0xFF, 0xFF, 0xAE}},
      {"inverted: the pattern byte is inverted", repeat(130, 0x55), true, {0x00, 0x7F, 0xAA, 0x00, 0x03, 0xAA}},
      {"inverted: 16 zero bytes", repeat(16, 0x00), true, {0x90}},
      {"inverted: mixed runs and literals",
       {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x56, 0x56, 0x78},
       true,
       {0x83, 0x02, 0x80, 0x02, 0xED, 0xCB, 0x00, 0x03, 0xA9, 0x80, 0x01, 0x87}},
      {"inverted: rest of one in a literal", concat({repeat(128, 0xFF), {0x12}}), true, {0x7F, 0x80, 0x02, 0x00, 0xED}},
  };
}

TEST_F(SinkTest, EncodesRowsToTheseRecords) {
  for (const EncodeCase &c : encodeCases()) {
    SCOPED_TRACE(c.name);
    open();
    EXPECT_EQ(encoded(c.row, c.invert), c.records);
  }
}

TEST_F(SinkTest, RecordsNeverSpanRows) {
  // Two rows of 00 each: a run across the boundary would read 02.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(img::encodeRow(sink, repeat(1, 0).data(), 1, false).code, RESULT_OK);
  // A literal still open at a row's end is closed there.
  const Bytes row = {0x12, 0x34};
  ASSERT_EQ(img::encodeRow(sink, row.data(), 2, false).code, RESULT_OK);
  ASSERT_EQ(img::encodeRow(sink, row.data(), 2, false).code, RESULT_OK);
  ASSERT_EQ(img::flushSink(sink).code, RESULT_OK);
  EXPECT_EQ(testkernel::fileBytes("out.img"),
            (Bytes{0x80, 0x01, 0x00, 0x80, 0x01, 0x00, 0x80, 0x02, 0x12, 0x34, 0x80, 0x02, 0x12, 0x34}));
}

TEST_F(SinkTest, WritesTheBlockWhenItFillsInsideARecord) {
  sink.fill = img::kBlockBytes - 1;
  const Bytes row = {0x12, 0x34, 0x34};  // 80 01 12 00 02 34
  ASSERT_EQ(img::encodeRow(sink, row.data(), 3, false).code, RESULT_OK);
  // The opcode filled the block, which went out at once.
  EXPECT_EQ(writeCounts(), std::vector<int64_t>{img::kBlockBytes});
  EXPECT_EQ(sink.fill, 5);
  ASSERT_EQ(img::flushSink(sink).code, RESULT_OK);
  EXPECT_EQ(writeCounts(), (std::vector<int64_t>{img::kBlockBytes, 5}));
  const Bytes file = testkernel::fileBytes("out.img");
  ASSERT_EQ(file.size(), static_cast<size_t>(img::kBlockBytes + 5));
  EXPECT_EQ(slice(file, img::kBlockBytes - 1, 6), (Bytes{0x80, 0x01, 0x12, 0x00, 0x02, 0x34}));
}

TEST_F(SinkTest, AnExactlyFullBlockLeavesAFinalWriteOfNothing) {
  sink.fill = img::kBlockBytes - 1;
  ASSERT_EQ(img::encodeRow(sink, repeat(5, 0x00).data(), 5, false).code, RESULT_OK);
  EXPECT_EQ(sink.fill, 0);
  EXPECT_EQ(img::flushSink(sink).code, RESULT_OK);
  EXPECT_EQ(writeCounts(), (std::vector<int64_t>{img::kBlockBytes, 0}));
  EXPECT_EQ(testkernel::fileBytes("out.img").back(), 0x05);
}

struct WriteFault {
  const char *name;
  int32_t reported;
};

// Every count but the one asked for fails: fewer, more, an error, nothing.
const WriteFault kBlockWriteFaults[] = {
    {"short", img::kBlockBytes - 1}, {"more than asked", img::kBlockBytes + 1}, {"error", -1}, {"zero", 0}};

TEST_F(SinkTest, AFailedBlockWriteStopsTheRowAtOnce) {
  for (const WriteFault &fault : kBlockWriteFaults) {
    SCOPED_TRACE(fault.name);
    open();
    testkernel::injectFault({Service::Write, 1, fault.reported});
    sink.fill = img::kBlockBytes - 1;
    // The first literal's opcode fills the block; nothing is put after the failure.
    const Bytes row = distinct(40);
    EXPECT_EQ(img::encodeRow(sink, row.data(), 40, false).code, RESULT_WRITE_FAILED);
    EXPECT_EQ(writeCounts(), std::vector<int64_t>{img::kBlockBytes});
    EXPECT_LE(sink.fill, 1);
  }
}

TEST_F(SinkTest, TheFinalWriteMustReportEveryWaitingByte) {
  const WriteFault faults[] = {{"short", 99}, {"more than asked", 101}, {"error", -1}, {"exact", 100}};
  for (const WriteFault &fault : faults) {
    SCOPED_TRACE(fault.name);
    open();
    testkernel::injectFault({Service::Write, 1, fault.reported});
    sink.fill = 100;
    EXPECT_EQ(img::flushSink(sink).code, fault.reported == 100 ? RESULT_OK : RESULT_WRITE_FAILED);
    EXPECT_EQ(writeCounts(), std::vector<int64_t>{100});
  }
}

TEST_F(SinkTest, AnEmptyFlushStillWritesAndChecksItsCount) {
  EXPECT_EQ(img::flushSink(sink).code, RESULT_OK);
  EXPECT_EQ(writeCounts(), std::vector<int64_t>{0});
  testkernel::injectFault({Service::Write, 2, -1});
  EXPECT_EQ(img::flushSink(sink).code, RESULT_WRITE_FAILED);
}

// The coding rules applied a byte at a time, as they read: the encoder
// scans words at once and puts literals as blocks, and must give these bytes.
Bytes codedByTheRules(const Bytes &row, bool invert) {
  const auto out = [invert](uint8_t b) { return static_cast<uint8_t>(invert ? ~b : b); };
  const size_t rowBytes = row.size();
  Bytes records;
  Bytes literal;
  const auto flushLiteral = [&] {
    if (literal.empty()) return;
    records.push_back(0x80);
    records.push_back(static_cast<uint8_t>(literal.size()));
    records.insert(records.end(), literal.begin(), literal.end());
    literal.clear();
  };
  size_t pos = 0;
  while (pos < rowBytes) {
    size_t k = 0;
    while (pos + k < rowBytes - 1 && k < 126 && row[pos + k] == row[pos + k + 1]) ++k;
    if (k == 0 && literal.size() < 126) {
      literal.push_back(out(row[pos++]));
      continue;
    }
    flushLiteral();
    if (k == 0) continue;
    const auto n = static_cast<uint8_t>(k + 1);
    const uint8_t v = out(row[pos]);
    if (v == 0xFF) {
      records.push_back(static_cast<uint8_t>(0x80 + n));
    } else if (v == 0x00) {
      records.push_back(n);
    } else {
      records.insert(records.end(), {0x00, n, v});
    }
    pos += n;
  }
  flushLiteral();
  return records;
}

// Rows whose runs and literals end at every offset within a word: short
// stretches from a small alphabet, so that pairs of equal bytes are common,
// besides the long runs and literals of the round-trip rows.
TEST_F(SinkTest, EncodesAsTheRulesReadByteByByte) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t rowBytes = trial < 300 ? static_cast<size_t>(trial) : 1 + random() % 700;
    Bytes row;
    if (trial % 3 == 0) {
      row = randomrows::row(rowBytes, random);
    } else {
      const uint8_t alphabet[] = {0x00, 0xFF, 0x55, static_cast<uint8_t>(random())};
      while (row.size() < rowBytes) {
        const size_t length = std::min<size_t>(rowBytes - row.size(), 1 + random() % (trial % 3 == 1 ? 4 : 140));
        row.insert(row.end(), length, alphabet[random() % 4]);
      }
    }
    const bool invert = trial % 2 == 1;
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << rowBytes << " bytes");
    open();
    ASSERT_EQ(encoded(row, invert), codedByTheRules(row, invert));
  }
}

// Each row is followed in memory by bytes that would change its records if
// the encoder read them: copies of the row's last byte (which would lengthen
// a closing run or turn the last byte into one), then zeros and ones. The
// records must be those of the row alone.
TEST_F(SinkTest, NeverReadsPastTheEndOfTheRow) {
  std::mt19937 random(7);
  std::vector<Bytes> rows;
  for (const EncodeCase &c : encodeCases()) rows.push_back(c.row);
  for (size_t rowBytes = 1; rowBytes <= 300; ++rowBytes) {
    Bytes row = randomrows::row(rowBytes, random);
    rows.push_back(row);
    // Ending in a run, and in a lone byte after a literal.
    row.back() = row.size() > 1 ? row[row.size() - 2] : 0x00;
    rows.push_back(row);
  }
  for (const Bytes &row : rows) {
    const uint8_t last = row.empty() ? 0x00 : row.back();
    for (const uint8_t after : {last, static_cast<uint8_t>(0x00), static_cast<uint8_t>(0xFF)}) {
      for (const bool invert : {false, true}) {
        SCOPED_TRACE(testing::Message() << row.size() << " bytes followed by " << int{after}
                                        << (invert ? ", inverted" : ""));
        Bytes memory = row;
        memory.insert(memory.end(), 16, after);
        open();
        ASSERT_EQ(img::encodeRow(sink, memory.data(), static_cast<int32_t>(row.size()), invert).code, RESULT_OK);
        ASSERT_EQ(img::flushSink(sink).code, RESULT_OK);
        ASSERT_EQ(testkernel::fileBytes("out.img"), codedByTheRules(row, invert));
      }
    }
  }
}

TEST_F(SinkTest, RandomRowsDecodeBackToTheSameBytes) {
  struct Image {
    int32_t width, height;
    bool invert;
  };
  // Rows up to 1024 bytes, and enough of them that blocks fill inside records.
  const Image images[] = {{8, 50, false}, {13, 50, true}, {1016, 40, false}, {8192, 30, true}, {2047, 400, false}};
  std::mt19937 random(42);
  for (const Image &image : images) {
    SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << (image.invert ? " inverted" : ""));
    open();
    const Bytes head = imgfiles::header(image.width, image.height);
    std::copy(head.begin(), head.end(), block.begin());
    sink.fill = static_cast<int32_t>(head.size());
    const auto rows = randomrows::rows(image.width, image.height, random);
    const auto rowBytes = static_cast<int32_t>((image.width + 7) / 8);
    for (const Bytes &row : rows) ASSERT_EQ(img::encodeRow(sink, row.data(), rowBytes, image.invert).code, RESULT_OK);
    ASSERT_EQ(img::flushSink(sink).code, RESULT_OK);
    ASSERT_EQ(krnClose(handle), 0);

    loadhost::Host host;
    host.rowBytes = rowBytes;
    host.probe = fltInfo;
    BitmapRecord bitmap{};
    bitmap.bitsPerPixel = 1;
    // A read size that is not a divisor of the block, so records straddle reads too.
    ASSERT_EQ(loadhost::load(fltLoad, host, "out.img", bitmap, 1000), RESULT_OK);
    ASSERT_EQ(host.rows.size(), rows.size());
    for (size_t y = 0; y < rows.size(); ++y) {
      Bytes expected = rows[y];
      if (image.invert) {
        for (uint8_t &byte : expected) byte = static_cast<uint8_t>(~byte);
      }
      ASSERT_EQ(host.rows[y].bytes, expected) << "row " << y;
    }
  }
}

}  // namespace
