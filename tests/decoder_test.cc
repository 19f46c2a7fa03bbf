// SPDX-License-Identifier: MIT
// The byte source and the row decoder, on streams served by the test kernel.
#include "img/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/img_files.h"
#include "tests/test_kernel.h"

namespace {

using img::RowStatus;
using testkernel::Service;

// A byte source over `stream`, started as the loader starts it: one read of
// the first block, the cursor at `start`.
struct StreamFixture {
  explicit StreamFixture(const std::vector<uint8_t> &stream, int32_t size = 64, int32_t start = 0)
      : block(static_cast<size_t>(size)) {
    testkernel::reset();
    testkernel::putFile("stream", stream);
    const int32_t handle = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    const int32_t delivered = krnRead(handle, block.data(), size);
    source = img::ByteSource{handle, block.data(), size, start, delivered, false};
  }
  std::vector<uint8_t> block;
  img::ByteSource source{};
};

struct RowCase {
  const char *name;
  std::vector<uint8_t> stream;
  int32_t rowBytes;
  int32_t patternLength;
  RowStatus status;
  std::vector<uint8_t> row;  // the whole target after decoding, for Complete
  int32_t repeatCount = 1;
};

std::vector<RowCase> rowCases() {
  std::vector<uint8_t> pattern256 = {0x00, 0x02};
  for (int i = 0; i < 256; ++i) pattern256.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> twice256(512);
  for (int i = 0; i < 512; ++i) twice256[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 256);
  return {
      {"solid zeros", {0x05}, 5, 1, RowStatus::Complete, {0, 0, 0, 0, 0}},
      {"solid ones", {0x85}, 5, 1, RowStatus::Complete, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"literal", {0x80, 0x03, 0x11, 0x22, 0x33}, 3, 1, RowStatus::Complete, {0x11, 0x22, 0x33}},
      {"empty literal then solid", {0x80, 0x00, 0x82}, 2, 1, RowStatus::Complete, {0xFF, 0xFF}},
      {"pattern of two", {0x00, 0x03, 0x12, 0x34}, 6, 2, RowStatus::Complete, {0x12, 0x34, 0x12, 0x34, 0x12, 0x34}},
      {"pattern of 256", pattern256, 512, 256, RowStatus::Complete, twice256},
      {"pattern length 0 outputs nothing", {0x00, 0x07, 0x81}, 1, 0, RowStatus::Complete, {0xFF}},
      {"mixed records", {0x02, 0x80, 0x02, 0x0F, 0xF0, 0x81}, 5, 1, RowStatus::Complete, {0, 0, 0x0F, 0xF0, 0xFF}},
      {"replication sets the count", {0x00, 0x00, 0xFF, 0x05, 0x81}, 1, 1, RowStatus::Complete, {0xFF}, 5},
      {"last replication wins",
       {0x00, 0x00, 0xFF, 0x05, 0x00, 0x00, 0xFF, 0x02, 0x81},
       1,
       1,
       RowStatus::Complete,
       {0xFF},
       2},
      {"replication count 0 is 1", {0x00, 0x00, 0xFF, 0x00, 0x81}, 1, 1, RowStatus::Complete, {0xFF}, 1},
      {"other scan-line record ignored", {0x00, 0x00, 0x12, 0x05, 0x81}, 1, 1, RowStatus::Complete, {0xFF}, 1},
      {"solid run overshoots", {0x85}, 2, 1, RowStatus::Overshoot, {}},
      {"literal overshoots", {0x80, 0x03, 1, 2, 3}, 2, 1, RowStatus::Overshoot, {}},
      {"pattern overshoots", {0x00, 0x02, 0xAA, 0xBB}, 3, 2, RowStatus::Overshoot, {}},
      {"stream ends before the row", {0x81}, 2, 1, RowStatus::EndOfData, {}},
      {"stream ends inside a literal", {0x80, 0x04, 1, 2}, 4, 1, RowStatus::EndOfData, {}},
      {"stream ends inside a pattern", {0x00, 0x02, 0xAA}, 4, 2, RowStatus::EndOfData, {}},
      {"stream ends inside a scan-line record", {0x00, 0x00, 0xFF}, 1, 1, RowStatus::EndOfData, {}},
      {"empty stream", {}, 1, 1, RowStatus::EndOfData, {}},
      {"zero-length patterns until the end", {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}, 1, 0, RowStatus::EndOfData, {}},
  };
}

void PrintTo(const RowCase &c, std::ostream *out) { *out << c.name; }

class RecordKindTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RecordKindTest, DecodesTheRow) {
  const RowCase &c = GetParam();
  StreamFixture fixture(c.stream, 1024);
  // The target is larger than the row: nothing may land past rowBytes.
  std::vector<uint8_t> target(static_cast<size_t>(c.rowBytes) + 8, 0xEE);
  const img::DecodedRow decoded = img::decodeRow(fixture.source, target.data(), c.rowBytes, c.patternLength);
  EXPECT_EQ(decoded.status, c.status);
  for (size_t i = static_cast<size_t>(c.rowBytes); i < target.size(); ++i) ASSERT_EQ(target[i], 0xEE) << i;
  if (c.status != RowStatus::Complete) return;
  EXPECT_EQ(decoded.repeatCount, c.repeatCount);
  target.resize(static_cast<size_t>(c.rowBytes));
  EXPECT_EQ(target, c.row);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordKindTest, ::testing::ValuesIn(rowCases()),
                         [](const ::testing::TestParamInfo<RowCase> &info) {
                           return imgfiles::testName(info.param.name);
                         });

TEST(DecodeRowTest, RowsFollowEachOtherInTheStream) {
  StreamFixture fixture({0x02, 0x80, 0x02, 0x0F, 0xF0});
  uint8_t row[2];
  ASSERT_EQ(img::decodeRow(fixture.source, row, 2, 1).status, RowStatus::Complete);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 0);
  ASSERT_EQ(img::decodeRow(fixture.source, row, 2, 1).status, RowStatus::Complete);
  EXPECT_EQ(row[0], 0x0F);
  EXPECT_EQ(row[1], 0xF0);
  EXPECT_EQ(img::decodeRow(fixture.source, row, 2, 1).status, RowStatus::EndOfData);
}

TEST(ByteSourceTest, RefillsAsSoonAsTheCursorReachesTheEnd) {
  // A 20-byte block with the stream starting at 16: the fourth stream byte is
  // the block's last, the refill follows it at once, and the fifth byte is
  // the first of the second block.
  std::vector<uint8_t> file(16, 0x00);
  for (uint8_t b = 1; b <= 6; ++b) file.push_back(b);
  StreamFixture fixture(file, 20, 16);
  for (uint8_t expected = 1; expected <= 3; ++expected) EXPECT_EQ(img::nextByte(fixture.source), expected);
  EXPECT_EQ(testkernel::callsOf(Service::Read).size(), 1u);
  EXPECT_EQ(img::nextByte(fixture.source), 4);
  const auto reads = testkernel::callsOf(Service::Read);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].args[1], 20);
  EXPECT_EQ(fixture.source.cursor, 0);
  EXPECT_EQ(img::nextByte(fixture.source), 5);
  EXPECT_EQ(img::nextByte(fixture.source), 6);
  EXPECT_FALSE(fixture.source.exhausted);
  EXPECT_EQ(img::nextByte(fixture.source), 0);
  EXPECT_TRUE(fixture.source.exhausted);
  EXPECT_EQ(testkernel::callsOf(Service::Read).size(), 2u);
}

TEST(ByteSourceTest, NeverHandsOutBytesNoReadDelivered) {
  for (int32_t failedRead : {-1, 0}) {
    SCOPED_TRACE(failedRead);
    std::vector<uint8_t> file(40, 0x81);
    StreamFixture fixture(file, 20, 16);
    // The refill after the fourth byte fails.
    testkernel::injectFault({Service::Read, 2, failedRead});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(img::nextByte(fixture.source), 0x81);
    EXPECT_FALSE(fixture.source.exhausted);
    uint8_t row[4];
    EXPECT_EQ(img::decodeRow(fixture.source, row, 4, 1).status, RowStatus::EndOfData);
  }
}

// A stream of 40 rows of random records: literal runs, patterns of the
// given length and solid runs, after kRecordsStart bytes of header, with each row
// as it decodes and the offset in the file where it ends.
constexpr int32_t kRecordsStart = 16;
constexpr int32_t kRecordRowBytes = 300;
struct RandomRecords {
  std::vector<uint8_t> file = std::vector<uint8_t>(kRecordsStart, 0xEE);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<size_t> rowEnds;
};

// One row of random records appended to file; returns the row they decode to.
std::vector<uint8_t> appendRandomRow(std::vector<uint8_t> &file, int32_t patternLength, std::mt19937 &random) {
  std::vector<uint8_t> row;
  while (row.size() < kRecordRowBytes) {
    const size_t room = kRecordRowBytes - row.size();
    switch (random() % 3) {
      case 0: {
        const size_t n = std::min<size_t>(room, random() % 256);
        file.insert(file.end(), {0x80, static_cast<uint8_t>(n)});
        for (size_t i = 0; i < n; ++i) {
          row.push_back(static_cast<uint8_t>(random()));
          file.push_back(row.back());
        }
        break;
      }
      case 1: {
        const size_t repeats = std::min<size_t>(room / patternLength, 1 + random() % 20);
        if (repeats == 0) break;
        file.insert(file.end(), {0x00, static_cast<uint8_t>(repeats)});
        std::vector<uint8_t> pattern(static_cast<size_t>(patternLength));
        for (uint8_t &byte : pattern) byte = static_cast<uint8_t>(random());
        file.insert(file.end(), pattern.begin(), pattern.end());
        for (size_t i = 0; i < repeats; ++i) row.insert(row.end(), pattern.begin(), pattern.end());
        break;
      }
      default: {
        const size_t n = std::min<size_t>(room, 1 + random() % 127);
        const bool ones = random() % 2 == 0;
        file.push_back(static_cast<uint8_t>((ones ? 0x80 : 0x00) | n));
        row.insert(row.end(), n, ones ? 0xFF : 0x00);
      }
    }
  }
  return row;
}

RandomRecords randomRecords(int32_t patternLength, std::mt19937 &random) {
  RandomRecords records;
  for (int r = 0; r < 40; ++r) {
    records.rows.push_back(appendRandomRow(records.file, patternLength, random));
    records.rowEnds.push_back(records.file.size());
  }
  return records;
}

// Rows of random records, decoded through blocks of many sizes: literal and
// pattern bytes cross refills at every offset. After every row the source
// must stand where a byte-at-a-time reader would: one read of the block size
// per block used, the cursor at the offset within the block.
TEST(ByteSourceTest, RecordsAcrossRefillsDecodeAsByteByByte) {
  std::mt19937 random(5);
  for (int32_t patternLength : {1, 2, 3, 7}) {
    const auto [file, rows, rowEnds] = randomRecords(patternLength, random);
    for (int32_t size : {19, 20, 21, 23, 64, 255, 256, 257, 4096}) {
      SCOPED_TRACE(testing::Message() << "pattern length " << patternLength << ", block " << size);
      StreamFixture fixture(file, size, kRecordsStart);
      std::vector<uint8_t> row(kRecordRowBytes);
      for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(img::decodeRow(fixture.source, row.data(), kRecordRowBytes, patternLength).status,
                  RowStatus::Complete)
            << "row " << r;
        ASSERT_EQ(row, rows[r]) << "row " << r;
        const size_t taken = rowEnds[r];
        ASSERT_EQ(testkernel::callsOf(Service::Read).size(), 1 + taken / static_cast<size_t>(size)) << "row " << r;
        ASSERT_EQ(static_cast<size_t>(fixture.source.cursor), taken % static_cast<size_t>(size)) << "row " << r;
      }
      for (const auto &read : testkernel::callsOf(Service::Read)) EXPECT_EQ(read.args[1], size);
      EXPECT_EQ(img::decodeRow(fixture.source, row.data(), kRecordRowBytes, patternLength).status,
                RowStatus::EndOfData);
    }
    // Cut anywhere, the stream gives the rows that end before the cut and
    // then the end of the data.
    for (int cut = 0; cut < 30; ++cut) {
      const size_t length = kRecordsStart + random() % (file.size() - kRecordsStart);
      SCOPED_TRACE(testing::Message() << "pattern length " << patternLength << ", cut at " << length);
      StreamFixture fixture(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)), 20,
                            kRecordsStart);
      std::vector<uint8_t> row(kRecordRowBytes);
      size_t r = 0;
      while (r < rows.size() && rowEnds[r] <= length) {
        ASSERT_EQ(img::decodeRow(fixture.source, row.data(), kRecordRowBytes, patternLength).status,
                  RowStatus::Complete);
        ASSERT_EQ(row, rows[r]);
        ++r;
      }
      EXPECT_EQ(img::decodeRow(fixture.source, row.data(), kRecordRowBytes, patternLength).status,
                RowStatus::EndOfData);
      EXPECT_TRUE(fixture.source.exhausted);
    }
  }
}

// What one decoder made of a stream: every row until the first that is not
// complete, and where the source stood after each.
struct Decoding {
  struct Row {
    RowStatus status;
    int32_t repeatCount;
    std::vector<uint8_t> bytes;
    int32_t cursor;
    int32_t available;
    bool exhausted;
    size_t reads;
  };
  std::vector<Row> rows;
};

using DecodeFunction = img::DecodedRow (*)(img::ByteSource &, uint8_t *, int32_t, int32_t);

Decoding decodeAll(DecodeFunction decode, const std::vector<uint8_t> &stream, int32_t blockSize, int32_t rowBytes,
                   int32_t patternLength) {
  StreamFixture fixture(stream, blockSize);
  Decoding decoding;
  for (int row = 0; row < 1000; ++row) {
    // The row exactly as large as rowBytes, in a buffer whose tail must stay.
    std::vector<uint8_t> target(static_cast<size_t>(rowBytes) + 40, 0xEE);
    const img::DecodedRow decoded = decode(fixture.source, target.data(), rowBytes, patternLength);
    for (size_t i = static_cast<size_t>(rowBytes); i < target.size(); ++i) EXPECT_EQ(target[i], 0xEE) << i;
    target.resize(decoded.status == RowStatus::Complete ? static_cast<size_t>(rowBytes) : 0);
    decoding.rows.push_back({decoded.status, decoded.repeatCount, target, fixture.source.cursor,
                             fixture.source.available, fixture.source.exhausted,
                             testkernel::callsOf(Service::Read).size()});
    if (decoded.status != RowStatus::Complete) break;
  }
  return decoding;
}

// Records of every kind and length, mostly fitting the row and now and then
// overshooting it, with stretches of random bytes and cuts anywhere.
std::vector<uint8_t> randomStream(std::mt19937 &random, int32_t rowBytes, int32_t patternLength) {
  std::vector<uint8_t> stream;
  const size_t target = random() % 6000;
  int32_t room = rowBytes;
  auto byte = [&] { return static_cast<uint8_t>(random()); };
  auto fitting = [&](int32_t limit) {
    const int32_t most = std::min(room, limit);
    return random() % 16 == 0 || most <= 0 ? static_cast<int32_t>(random() % (limit + 1))
                                           : static_cast<int32_t>(random() % (most + 1));
  };
  while (stream.size() < target) {
    if (room == 0) room = rowBytes;
    switch (random() % 8) {
      case 0:
      case 1: {
        const int32_t n = std::max(1, fitting(127));
        stream.push_back(static_cast<uint8_t>((random() % 2 == 0 ? 0x80 : 0x00) | n));
        room -= std::min(room, n);
        break;
      }
      case 2:
      case 3: {
        // 32 bytes is the widest short literal, so it gets a case of its own.
        const int32_t n = random() % 3 == 0 ? std::min(room, 32) : random() % 2 == 0 ? fitting(32) : fitting(255);
        stream.insert(stream.end(), {0x80, static_cast<uint8_t>(n)});
        for (int32_t i = 0; i < n; ++i) stream.push_back(byte());
        room -= std::min(room, n);
        break;
      }
      case 4:
      case 5: {
        const int32_t n = std::max(1, patternLength == 0 ? 1 + fitting(20) : fitting(255) / patternLength);
        stream.insert(stream.end(), {0x00, static_cast<uint8_t>(std::min(n, 255))});
        for (int32_t i = 0; i < patternLength; ++i) stream.push_back(byte());
        room -= std::min(room, n * patternLength);
        break;
      }
      case 6:
        stream.insert(stream.end(), {0x00, 0x00, random() % 4 == 0 ? byte() : uint8_t{0xFF},
                                     random() % 4 == 0 ? uint8_t{0} : byte()});
        break;
      default:
        if (random() % 8 == 0) {
          for (auto i = random() % 40; i > 0; --i) stream.push_back(byte());
        }
    }
  }
  return stream;
}

// The decoder's wide stores of whole records against taking every byte
// through the checks, over random streams and block sizes: the same rows,
// the same statuses and counts, the same reads, and nothing past the row.
TEST(DecodeRowTest, WholeRecordsDecodeAsByteByByte) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t rowBytes =
        trial % 10 == 0 ? static_cast<int32_t>(random() % 40) : static_cast<int32_t>(random() % 400);
    const int32_t patternLength = std::vector<int32_t>{0, 1, 1, 2, 2, 3, 5}[random() % 7];
    const std::vector<uint8_t> stream = randomStream(random, rowBytes, patternLength);
    // Small blocks put every record across a refill at every offset.
    const int32_t blockSize = random() % 8 == 0 ? 4096 : 19 + static_cast<int32_t>(random() % 100);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", row " << rowBytes << ", pattern " << patternLength
                                    << ", block " << blockSize);
    const Decoding wide = decodeAll(img::decodeRow, stream, blockSize, rowBytes, patternLength);
    const Decoding plain = decodeAll(img::decodeRowByteByByte, stream, blockSize, rowBytes, patternLength);
    ASSERT_EQ(wide.rows.size(), plain.rows.size());
    for (size_t r = 0; r < wide.rows.size(); ++r) {
      SCOPED_TRACE(testing::Message() << "row " << r);
      const Decoding::Row &a = wide.rows[r];
      const Decoding::Row &b = plain.rows[r];
      ASSERT_EQ(a.status, b.status);
      ASSERT_EQ(a.repeatCount, b.repeatCount);
      ASSERT_EQ(a.bytes, b.bytes);
      ASSERT_EQ(a.cursor, b.cursor);
      ASSERT_EQ(a.available, b.available);
      ASSERT_EQ(a.exhausted, b.exhausted);
      ASSERT_EQ(a.reads, b.reads);
    }
  }
}

}  // namespace
