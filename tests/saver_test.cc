// SPDX-License-Identifier: MIT
// The saver against a recording host: the order of callbacks and kernel
// calls, what each gets, what comes back on every failure, the bytes of the
// file, and files that Netpbm's gemtopnm reads back to the same pixels.
#include "img/saver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"
#include "imgfilter/records.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/random_rows.h"
#include "tests/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkernel::Service;

// The size of the saver's one output buffer as the tests expect it: the argument of its allocation
// and the length of each full write. The row counts of the path cases are derived from it.
constexpr int32_t kBlockBytes = 32768;
constexpr const char *kFileName = "saved.img";

enum class Callback { Prepare, Fetch, Finish };

// One callback as it happened. Comparing kernelCallsBefore with the final call count shows whether
// the kernel was called after that callback.
struct Event {
  Callback callback;
  int32_t index;          // Fetch: the row asked for
  int kernelCallsBefore;  // kernel calls made before this callback
};

// A host whose conversion hands out rows from a table, records every
// callback and checks the arguments it gets.
struct RecordingHost {
  // The rows by index; each is copied into the row buffer when fetched.
  std::vector<Bytes> rows;
  // Returned only after the outputs have been filled in, so a failed prepare still leaves a
  // context behind for finishConvert.
  int32_t prepareResult = RESULT_OK;
  // When false, prepareConvert leaves the saver's pointer as it found it, which is null, and still
  // reports prepareResult.
  bool giveRowBuffer = true;
  bool giveColorRecord = true;
  // Handed to the saver as a ColorRecord by address. Only the byte at COLOR_RECORD_INVERT_OFFSET
  // is expected to have an effect.
  uint8_t colorRecord[16] = {};
  int failOnFetch = -1;  // the fetch (counted from 0) that fails
  // Returned unchanged by the failing fetch. It need not be negative: the path cases also use 0
  // and 2, which have to stop the save as well.
  int32_t failValue = -3;

  std::vector<Event> events;
  Bytes rowBuffer;
  // save() sets this before the call, and all three callbacks compare the bitmap they get with it.
  BitmapRecord *bitmap = nullptr;
  // This address and the three after it are those of the saver's own variables, noted by
  // prepareConvert. finishConvert must be given the same variables, not copies with equal values.
  ConvertContext *contextAddress = nullptr;
  int32_t *optionAddress = nullptr;
  uint8_t **rowBufferAddress = nullptr;
  ColorRecord **colorRecordAddress = nullptr;

  // The rows in the order the saver asked for them, including a row whose fetch failed, since the
  // event is recorded before the result is chosen.
  std::vector<int32_t> fetchedIndices() const {
    std::vector<int32_t> indices;
    for (const Event &event : events) {
      if (event.callback == Callback::Fetch) indices.push_back(event.index);
    }
    return indices;
  }
  int count(Callback callback) const {
    int n = 0;
    for (const Event &event : events) n += event.callback == callback ? 1 : 0;
    return n;
  }
};

// The callbacks are plain functions and reach the recording through this pointer, so it must be
// set before fltSave runs. save() does that; a test that builds its own request has to do it
// itself.
RecordingHost *host = nullptr;
int contextToken;  // its address is the conversion context
constexpr intptr_t kParamA = 0x1234;
constexpr intptr_t kParamB = -77;
// The request carries 5 and prepareConvert changes it to 7. A saver that kept its own copy of the
// first value would hand 5 to fetchRow and fail the check there.
constexpr int32_t kOptionFromHost = 5;
constexpr int32_t kOptionAfterPrepare = 7;

int32_t prepareConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                       uint8_t **rowBuffer, int32_t lineCount, intptr_t paramA, intptr_t paramB,
                       ColorRecord **colorRecord) {
  // Recorded before the checks and before any output is written, so the kernel call count is the
  // one at entry.
  host->events.push_back({Callback::Prepare, 0, testkernel::callCount()});
  EXPECT_EQ(bitmap, host->bitmap);
  EXPECT_EQ(bitsPerPixel, 1);
  EXPECT_EQ(lineCount, 1);
  EXPECT_EQ(paramA, kParamA);
  EXPECT_EQ(paramB, kParamB);
  EXPECT_EQ(*convertOption, kOptionFromHost);
  // The saver has to clear these three variables before the call. Otherwise an output that
  // prepareConvert leaves alone would hold garbage instead of a null that can be noticed.
  EXPECT_EQ(*context, nullptr);
  EXPECT_EQ(*rowBuffer, nullptr);
  EXPECT_EQ(*colorRecord, nullptr);
  host->contextAddress = context;
  host->optionAddress = convertOption;
  host->rowBufferAddress = rowBuffer;
  host->colorRecordAddress = colorRecord;
  *convertOption = kOptionAfterPrepare;
  *context = &contextToken;
  if (host->giveRowBuffer) *rowBuffer = host->rowBuffer.data();
  if (host->giveColorRecord) *colorRecord = reinterpret_cast<ColorRecord *>(host->colorRecord);
  return host->prepareResult;
}

int32_t fetchRow(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t lineCount,
                 int32_t convertOption, intptr_t paramA, intptr_t paramB, ColorRecord *colorRecord) {
  // Taken before this fetch is added to the events, so the first fetch is number 0, as failOnFetch
  // counts.
  const int nth = host->count(Callback::Fetch);
  host->events.push_back({Callback::Fetch, index, testkernel::callCount()});
  EXPECT_EQ(bitmap, host->bitmap);
  EXPECT_EQ(context, &contextToken);
  EXPECT_EQ(rowBuffer, host->rowBuffer.data());
  EXPECT_EQ(lineCount, 1);
  EXPECT_EQ(convertOption, kOptionAfterPrepare);
  EXPECT_EQ(paramA, kParamA);
  EXPECT_EQ(paramB, kParamB);
  EXPECT_EQ(colorRecord, reinterpret_cast<ColorRecord *>(host->colorRecord));
  // Leaves before the copy, so the row buffer still holds the previous row, or the EE filler if
  // this is the first fetch.
  if (nth == host->failOnFetch) return host->failValue;
  // at() throws for an index outside the table, so a saver that asks for a row too many fails the
  // test instead of reading stray memory.
  const Bytes &row = host->rows.at(static_cast<size_t>(index));
  // Copies the whole table row, even one wider than the bitmap. The buffer has room because save()
  // sizes it to the longest row.
  std::copy(row.begin(), row.end(), rowBuffer);
  return RESULT_OK;
}

// Checks that the saver gives back exactly what prepareConvert saw and that the context is still
// the token. Its result is no result code the tests expect, so a saver that passed it on would
// fail them.
int32_t finishConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **rowBuffer,
                      ColorRecord **colorRecord) {
  host->events.push_back({Callback::Finish, 0, testkernel::callCount()});
  EXPECT_EQ(bitmap, host->bitmap);
  EXPECT_EQ(context, host->contextAddress);
  EXPECT_EQ(convertOption, host->optionAddress);
  EXPECT_EQ(rowBuffer, host->rowBufferAddress);
  EXPECT_EQ(colorRecord, host->colorRecordAddress);
  EXPECT_EQ(*context, &contextToken);
  return 99;  // ignored
}

// The sixteen bytes expected at the start of each file: eight big-endian words with width and
// height last. A width of 300 becomes 01 2C. The casts keep the low 16 bits, so sides must lie in
// 0 to 65535.
Bytes header(int width, int height) {
  // One header word a group.
  // clang-format off
  return {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x55, 0x00, 0x55,
          static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
          static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
  // clang-format on
}

// Takes head by value and appends to that copy, so calls can be nested to add one row's records
// after another.
Bytes concat(Bytes head, const Bytes &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The second argument of each write is its byte count. These are the counts asked for, not the
// counts a faulty write reports.
std::vector<int64_t> writeCounts() {
  std::vector<int64_t> counts;
  for (const auto &call : testkernel::callsOf(Service::Write)) counts.push_back(call.args[1]);
  return counts;
}

// A picture of random rows, saved as the host numbers them and inverted on request.
struct RandomPicture {
  int32_t width, height;
  bool invert;
  // 2 makes the host's last row the top of the picture; the other values tried here leave row 0 at
  // the top.
  int32_t rowOrder;
};

class SaverTest : public ::testing::Test {
 protected:
  // Resets the kernel only. Tests that loop over cases call it again by hand and assign a new
  // RecordingHost too, or the events and files of one case would leak into the next.
  void SetUp() override { testkernel::reset(); }

  // A bitmap of width x height whose rows are all `fill`.
  void image(int32_t width, int32_t height, uint8_t fill = 0x00) {
    // Starts from an empty record, so rowOrder goes back to 0, and the rows are replaced below. A
    // test must therefore set its own rowOrder and rows after calling image().
    bitmap = BitmapRecord{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = 1;
    // Sizes the header cannot hold get no rows: the saver refuses them unread.
    recording.rows.clear();
    if (width < 0 || width > 65535 || height < 0 || height > 65535) return;
    // Rounds the width up to whole bytes: 9 pixels take 2 bytes, 16 also take 2, and a width of 0
    // gives rows without bytes.
    recording.rows.assign(static_cast<size_t>(height), Bytes((static_cast<size_t>(width) + 7) / 8, fill));
  }

  // The depth goes into the request alone. The bitmap's own bitsPerPixel stays 1, so a refused
  // depth can only come from the request.
  int32_t save(int32_t bitsPerPixel = 1) {
    // Starts at 1 so that the buffer is not empty for a picture without rows or pixels. The data()
    // of an empty vector may be null, and the saver would take that for a missing row buffer.
    size_t rowBytes = 1;
    for (const Bytes &row : recording.rows) rowBytes = std::max(rowBytes, row.size());
    // The filler differs from the rows the tests use, so bytes coded before any fetch has filled
    // them show up in the file.
    recording.rowBuffer.assign(rowBytes, 0xEE);
    recording.bitmap = &bitmap;
    host = &recording;
    SaveRequest request{kFileName, &bitmap,        bitsPerPixel,  kOptionFromHost, kParamA,
                        kParamB,   prepareConvert, finishConvert, fetchRow};
    return fltSave(&request);
  }

  // Saves `picture` with rows drawn from `random`, on a freshly reset kernel.
  int32_t saveRandomPicture(const RandomPicture &picture, std::mt19937 &random) {
    // Resets before the save and not after it, so the saved file stays in the test kernel for the
    // caller to load or copy out.
    SetUp();
    recording = RecordingHost{};
    image(picture.width, picture.height);
    bitmap.rowOrder = picture.rowOrder;
    // Replaces the rows that image() made. The generator is shared by a test's cases, so each
    // picture depends on the seed and on the cases before it.
    recording.rows = randomrows::rows(picture.width, picture.height, random);
    recording.colorRecord[COLOR_RECORD_INVERT_OFFSET] = picture.invert ? 1 : 0;
    return save();
  }

  // After a save that called prepareConvert: finishConvert once, after every
  // other callback and every kernel call, with nothing left allocated or open.
  void expectFinishedLastAndReleased() {
    EXPECT_EQ(recording.count(Callback::Prepare), 1);
    EXPECT_EQ(recording.count(Callback::Finish), 1);
    // back() needs at least one event. The assertion leaves only this helper, not the test that
    // called it.
    ASSERT_FALSE(recording.events.empty());
    EXPECT_EQ(recording.events.back().callback, Callback::Finish);
    // Equal counts mean that no kernel call followed finishConvert. This also holds for a save
    // that stopped before its first kernel call, with 0 on both sides.
    EXPECT_EQ(recording.events.back().kernelCallsBefore, testkernel::callCount());
    EXPECT_EQ(testkernel::liveBuffers(), 0);
    EXPECT_EQ(testkernel::openHandles(), 0);
  }

  // Neither a callback nor a kernel service was called.
  void expectUntouched() {
    EXPECT_TRUE(recording.events.empty());
    EXPECT_EQ(testkernel::callCount(), 0);
    EXPECT_FALSE(testkernel::hasFile(kFileName));
  }

  BitmapRecord bitmap{};
  RecordingHost recording;
};

TEST_F(SaverTest, RefusesEveryDepthButOneBeforeAnyCallback) {
  for (int32_t bitsPerPixel : {0, 2, 4, 8, 24, -1}) {
    SCOPED_TRACE(bitsPerPixel);
    SetUp();
    recording = RecordingHost{};
    // Must follow the new RecordingHost, because image() puts its rows into the recording.
    image(8, 2);
    EXPECT_EQ(save(bitsPerPixel), RESULT_BAD_BITS);
    expectUntouched();
  }
}

TEST_F(SaverTest, RefusesSizesTheHeaderCannotHoldBeforeAnyCallback) {
  struct Size {
    int32_t width, height;
  };
  // 65536 is the first value that does not fit a 16-bit word and would be stored as 0. The
  // negative sizes would turn into large positive ones: -1 would be stored as 65535.
  const Size sizes[] = {{65536, 1}, {1, 65536}, {-1, 1}, {1, -1}, {INT32_MAX, 1}, {1, INT32_MIN}, {-8, -8}};
  for (const Size &size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    SetUp();
    recording = RecordingHost{};
    image(size.width, size.height);
    EXPECT_EQ(save(), RESULT_BAD_FORMAT);
    expectUntouched();
  }
}

TEST_F(SaverTest, RefusesANullBitmapBeforeAnyCallback) {
  recording.bitmap = nullptr;
  // save() always passes the fixture's bitmap, so this test builds the request itself and has to
  // set the host pointer as well.
  host = &recording;
  SaveRequest request{kFileName,      nullptr,       1,       kOptionFromHost, kParamA, kParamB,
                      prepareConvert, finishConvert, fetchRow};
  EXPECT_EQ(fltSave(&request), RESULT_BAD_REQUEST);
  expectUntouched();
}

TEST_F(SaverTest, WritesTheLargestSizesTheHeaderHolds) {
  // A run of FF bytes is coded as 0x80 plus its length, at most 127, so solid rows keep the file
  // small. The width rounds up to 8192 bytes, and 64 runs of 127 cover 8128 of them, leaving the
  // run of 64. Runs do not continue into the next row.
  image(65535, 2, 0xFF);
  ASSERT_EQ(save(), RESULT_OK);
  const Bytes file = testkernel::fileBytes(kFileName);
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), header(65535, 2));
  // 8192 bytes of FF a row: 64 runs of 127 and one of 64, twice.
  Bytes row(64, 0xFF);
  row.push_back(0x80 | 64);
  EXPECT_EQ(file, concat(concat(header(65535, 2), row), row));
  expectFinishedLastAndReleased();
}

TEST_F(SaverTest, PassesBackAFailedPrepareAfterFinishing) {
  // Each value has to come back as it is, including 0, which is a failure here. The file must not
  // have been opened yet, but finishConvert is still due.
  for (int32_t prepared : {0, -2, -3, INT32_MIN}) {
    SCOPED_TRACE(prepared);
    SetUp();
    recording = RecordingHost{};
    recording.prepareResult = prepared;
    image(8, 2);
    EXPECT_EQ(save(), prepared);
    EXPECT_EQ(recording.count(Callback::Fetch), 0);
    EXPECT_EQ(testkernel::callCount(), 0);
    EXPECT_FALSE(testkernel::hasFile(kFileName));
    expectFinishedLastAndReleased();
  }
}

TEST_F(SaverTest, GoesOnAfterAPrepareAboveOne) {
  // Prepare and fetch differ here: a prepare result of 2 lets the save go on, while a fetch result
  // of 2 ends it, as the path cases show.
  recording.prepareResult = 2;
  image(8, 1);
  EXPECT_EQ(save(), RESULT_OK);
  // A single 00 byte is written as a literal: 80, the count 01, then the byte. From two equal
  // bytes on it would be a run, such as 02 for 00 00.
  EXPECT_EQ(testkernel::fileBytes(kFileName), concat(header(8, 1), {0x80, 0x01, 0x00}));
  expectFinishedLastAndReleased();
}

TEST_F(SaverTest, RefusesAPrepareThatLeavesAPointerNull) {
  // Each pass withholds one pointer and supplies the other, while prepare itself reports success.
  // The null is the only sign of trouble, and it must be caught before the file is created.
  for (bool rowBufferMissing : {true, false}) {
    SCOPED_TRACE(rowBufferMissing ? "no row buffer" : "no colour record");
    SetUp();
    recording = RecordingHost{};
    recording.giveRowBuffer = !rowBufferMissing;
    recording.giveColorRecord = rowBufferMissing;
    image(8, 2);
    EXPECT_EQ(save(), RESULT_NO_MEMORY);
    EXPECT_EQ(recording.count(Callback::Fetch), 0);
    EXPECT_EQ(testkernel::callCount(), 0);
    EXPECT_FALSE(testkernel::hasFile(kFileName));
    expectFinishedLastAndReleased();
  }
}

// The paths out of a save once it has a conversion, on an image of rows of
// 00 00 (one record byte each) sized so that the output is one full block
// and 100 bytes: the block fills on row 32751.
constexpr int32_t kRowsForABlockAnd100 = kBlockBytes + 100 - 16;
// Counted from 0: the 16 header bytes and the 32752 one-byte records of rows 0 to 32751 make
// exactly 32768 bytes.
constexpr int32_t kRowThatFillsTheBlock = kBlockBytes - 16 - 1;

struct PathCase {
  const char *name;
  testkernel::Fault fault;  // Service::Any with nth 0 for none
  int failOnFetch;
  int32_t failValue;
  int32_t expected;
  // Includes the fetch that fails, so a failure on row 2 counts three.
  int fetches;
  // The kernel calls expected, in order. Free appears only after an allocation that succeeded, and
  // Close only after an open that succeeded.
  std::vector<Service> services;
  long fileSize;  // -1: no file
};

std::vector<PathCase> pathCases() {
  // Faults count calls from 1, so a position of 0 matches none. The third number is what the
  // faulty call returns; for a write it is also how many bytes reach the file.
  const testkernel::Fault none{Service::Any, 0, 0};
  using S = Service;
  // An unsuccessful save leaves what it had written. When the fetch of row 32754 fails, the full
  // block is already in the file, while the two records coded after it are dropped: no second
  // write takes place and the size stays 32768.
  return {
      {"success",
       none,
       -1,
       0,
       RESULT_OK,
       kRowsForABlockAnd100,
       {S::Open, S::Alloc, S::Write, S::Write, S::Free, S::Close},
       kBlockBytes + 100},
      {"krnOpen fails", {S::Open, 1, -1}, -1, 0, RESULT_CREATE_FAILED, 0, {S::Open}, -1},
      {"the block allocation fails", {S::Alloc, 1, 0}, -1, 0, RESULT_NO_MEMORY, 0, {S::Open, S::Alloc, S::Close}, 0},
      {"fetchRow fails on row 2", none, 2, -3, -3, 3, {S::Open, S::Alloc, S::Free, S::Close}, 0},
      {"fetchRow returns 0", none, 0, 0, 0, 1, {S::Open, S::Alloc, S::Free, S::Close}, 0},
      {"fetchRow returns 2", none, 5, 2, 2, 6, {S::Open, S::Alloc, S::Free, S::Close}, 0},
      {"fetchRow fails after a full block",
       none,
       kRowThatFillsTheBlock + 3,
       -4,
       -4,
       kRowThatFillsTheBlock + 4,
       {S::Open, S::Alloc, S::Write, S::Free, S::Close},
       kBlockBytes},
      {"the block write is short",
       {S::Write, 1, kBlockBytes - 1},
       -1,
       0,
       RESULT_WRITE_FAILED,
       kRowThatFillsTheBlock + 1,
       {S::Open, S::Alloc, S::Write, S::Free, S::Close},
       kBlockBytes - 1},
      {"the block write fails",
       {S::Write, 1, -1},
       -1,
       0,
       RESULT_WRITE_FAILED,
       kRowThatFillsTheBlock + 1,
       {S::Open, S::Alloc, S::Write, S::Free, S::Close},
       0},
      {"the final write is short",
       {S::Write, 2, 99},
       -1,
       0,
       RESULT_WRITE_FAILED,
       kRowsForABlockAnd100,
       {S::Open, S::Alloc, S::Write, S::Write, S::Free, S::Close},
       kBlockBytes + 99},
  };
}

// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

class SaverPathTest : public SaverTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SaverPathTest, ReleasesItsResourcesAndFinishesLast) {
  const PathCase &c = GetParam();
  if (c.fault.nth > 0) testkernel::injectFault(c.fault);
  recording.failOnFetch = c.failOnFetch;
  recording.failValue = c.failValue;
  // A row of 00 00 is coded as the single byte 02, so every row adds one byte to the output and
  // the block fills on a known row.
  image(16, kRowsForABlockAnd100);
  EXPECT_EQ(save(), c.expected);
  EXPECT_EQ(recording.count(Callback::Fetch), c.fetches);
  EXPECT_EQ(testkernel::serviceSequence(), c.services);
  // A file that was never created differs from an empty one: a failed open leaves none, while a
  // failed allocation leaves one of 0 bytes.
  if (c.fileSize < 0) {
    EXPECT_FALSE(testkernel::hasFile(kFileName));
  } else {
    EXPECT_EQ(static_cast<long>(testkernel::fileBytes(kFileName).size()), c.fileSize);
  }
  expectFinishedLastAndReleased();
}

// GoogleTest allows only letters, digits and underscores in these names. The case names contain
// spaces, so they go through testName first.
INSTANTIATE_TEST_SUITE_P(EveryPath, SaverPathTest, ::testing::ValuesIn(pathCases()),
                         [](const ::testing::TestParamInfo<PathCase> &info) {
                           return imgfiles::testName(info.param.name);
                         });

TEST_F(SaverTest, CreatesTheFileForWritingAndWritesWholeBlocks) {
  image(16, kRowsForABlockAnd100);
  ASSERT_EQ(save(), RESULT_OK);
  const auto opens = testkernel::callsOf(Service::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].text, kFileName);
  EXPECT_EQ(opens[0].args, (std::vector<int64_t>{0x8302, 0x80}));
  EXPECT_EQ(testkernel::callsOf(Service::Alloc)[0].args, std::vector<int64_t>{kBlockBytes});
  EXPECT_EQ(writeCounts(), (std::vector<int64_t>{kBlockBytes, 100}));
  EXPECT_EQ(testkernel::fileBytes(kFileName),
            concat(header(16, kRowsForABlockAnd100), Bytes(kRowsForABlockAnd100, 0x02)));
}

TEST_F(SaverTest, AnExactlyFullLastBlockEndsWithAWriteOfNothing) {
  // The header and 32752 one-byte records fill the block with the last row. That block is written
  // at once, and the closing write still happens with a count of 0, where a result of 0 is success
  // and not a short write.
  image(16, kBlockBytes - 16);
  ASSERT_EQ(save(), RESULT_OK);
  EXPECT_EQ(writeCounts(), (std::vector<int64_t>{kBlockBytes, 0}));
  EXPECT_EQ(testkernel::fileBytes(kFileName).size(), static_cast<size_t>(kBlockBytes));
  expectFinishedLastAndReleased();
}

TEST_F(SaverTest, WritesTheHeaderOfTheBitmap) {
  image(300, 200);
  ASSERT_EQ(save(), RESULT_OK);
  const Bytes file = testkernel::fileBytes(kFileName);
  ASSERT_GE(file.size(), 16u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
            (Bytes{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x55, 0x00, 0x55, 0x01, 0x2C, 0x00, 0xC8}));
}

// Only 2 reverses the fetch order. Values such as 3 and -2 are not refused and behave like 0.
TEST_F(SaverTest, WritesRowsInFileOrderTopRowFirst) {
  struct OrderCase {
    int32_t rowOrder;
    std::vector<int32_t> fetched;
    Bytes records;
  };
  // Rows by index: 00 00, FF FF, 12 34.
  const Bytes top = {0x02, 0x82, 0x80, 0x02, 0x12, 0x34};
  // The same three records from the last row to the first: 80 02 12 34 is a literal of two bytes,
  // 82 a run of two FF bytes and 02 a run of two 00 bytes.
  const Bytes bottom = {0x80, 0x02, 0x12, 0x34, 0x82, 0x02};
  const OrderCase cases[] = {
      {0, {0, 1, 2}, top}, {1, {0, 1, 2}, top}, {2, {2, 1, 0}, bottom}, {3, {0, 1, 2}, top}, {-2, {0, 1, 2}, top}};
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.rowOrder);
    SetUp();
    recording = RecordingHost{};
    image(16, 3);
    bitmap.rowOrder = c.rowOrder;
    recording.rows = {{0x00, 0x00}, {0xFF, 0xFF}, {0x12, 0x34}};
    ASSERT_EQ(save(), RESULT_OK);
    EXPECT_EQ(recording.fetchedIndices(), c.fetched);
    EXPECT_EQ(testkernel::fileBytes(kFileName), concat(header(16, 3), c.records));
    expectFinishedLastAndReleased();
  }
}

TEST_F(SaverTest, CodesOnlyTheBytesOfTheWidth) {
  struct WidthCase {
    int32_t width;
    Bytes records;  // of one row AB CD EF
  };
  // The byte count is the width rounded up, so 9 pixels take AB CD. The last byte goes out whole:
  // a width of 1 still stores AB, with the seven bits beyond the picture unmasked.
  const WidthCase cases[] = {{0, {}},
                             {1, {0x80, 0x01, 0xAB}},
                             {8, {0x80, 0x01, 0xAB}},
                             {9, {0x80, 0x02, 0xAB, 0xCD}},
                             {17, {0x80, 0x03, 0xAB, 0xCD, 0xEF}}};
  for (const WidthCase &c : cases) {
    SCOPED_TRACE(c.width);
    SetUp();
    recording = RecordingHost{};
    image(c.width, 2);
    // The host's buffer holds more than a row; only the width's bytes count.
    recording.rows = {{0xAB, 0xCD, 0xEF}, {0xAB, 0xCD, 0xEF}};
    ASSERT_EQ(save(), RESULT_OK);
    // Holds for the width of 0 too: each row is still fetched although it adds no records.
    EXPECT_EQ(recording.fetchedIndices(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(testkernel::fileBytes(kFileName), concat(concat(header(c.width, 2), c.records), c.records));
  }
}

TEST_F(SaverTest, AnImageWithoutRowsIsTheHeaderAlone) {
  // prepareConvert and finishConvert still run. With no row to fill the block, the final write
  // carries the 16 header bytes alone.
  image(300, 0);
  ASSERT_EQ(save(), RESULT_OK);
  EXPECT_EQ(recording.count(Callback::Fetch), 0);
  EXPECT_EQ(writeCounts(), std::vector<int64_t>{16});
  EXPECT_EQ(testkernel::fileBytes(kFileName), header(300, 0));
  expectFinishedLastAndReleased();
}

// The same row of sixteen 00 bytes gives 10, a run of 16 zero bytes, or, inverted to FF, 90, which
// is 0x80 plus 16. A nonzero byte 10 is enough, whichever bit is set.
TEST_F(SaverTest, InvertsWhenTheColourRecordSaysSo) {
  struct InvertCase {
    const char *name;
    uint8_t colorRecord[16];
    Bytes records;
  };
  // 16 bytes of 00 a row.
  const InvertCase cases[] = {
      {"byte 10 set", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {0x90}},
      {"byte 10 is 0x80", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}, {0x90}},
      {"only other bytes set",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x10}},
  };
  for (const InvertCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    recording = RecordingHost{};
    std::copy(std::begin(c.colorRecord), std::end(c.colorRecord), recording.colorRecord);
    image(128, 1);
    ASSERT_EQ(save(), RESULT_OK);
    EXPECT_EQ(testkernel::fileBytes(kFileName), concat(header(128, 1), c.records));
  }
}

TEST_F(SaverTest, LoadsBackWhatItSaved) {
  const RandomPicture cases[] = {
      {1, 5, false, 0},     {7, 9, true, 0},     {64, 33, false, 2}, {1000, 40, true, 2},
      {1031, 40, false, 0}, {4099, 60, true, 0}, {0, 3, false, 0},   {200, 0, false, 0},
  };
  // A fixed seed draws the same pictures on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const RandomPicture &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.invert ? " inverted" : "") << " rowOrder "
                                    << c.rowOrder);
    ASSERT_EQ(saveRandomPicture(c, random), RESULT_OK);

    const int32_t rowBytes = (c.width + 7) / 8;
    loadhost::Host loader;
    loader.rowBytes = rowBytes;
    loader.probe = fltInfo;
    BitmapRecord loaded{};
    loaded.bitsPerPixel = 1;
    ASSERT_EQ(loadhost::load(fltLoad, loader, kFileName, loaded), RESULT_OK);
    EXPECT_EQ(loaded.width, c.width);
    EXPECT_EQ(loaded.height, c.height);
    // Checked before the loop below indexes the loaded rows by file row.
    ASSERT_EQ(loader.rows.size(), static_cast<size_t>(c.height));
    // The file holds the top row first, however the host numbers its rows.
    for (int32_t y = 0; y < c.height; ++y) {
      // With rowOrder 2 and a height of 33, file row 0 is host row 32 and file row 32 is host row
      // 0.
      Bytes expected = recording.rows[static_cast<size_t>(c.rowOrder == 2 ? c.height - 1 - y : y)];
      if (c.invert) {
        // Flips whole bytes, and the comparison below covers whole bytes too, so the bits beyond
        // the width have to match as well.
        for (uint8_t &byte : expected) byte = static_cast<uint8_t>(~byte);
      }
      ASSERT_EQ(loader.rows[static_cast<size_t>(y)].bytes, expected) << "row " << y;
    }
    EXPECT_EQ(testkernel::liveBuffers(), 0);
    EXPECT_EQ(testkernel::openHandles(), 0);
  }
}

struct Pbm {
  // The -1 stays when the file cannot be read as a PBM, so the caller's comparison with the real
  // width fails.
  int width = -1, height = -1;
  Bytes bits;  // rows of (width + 7) / 8 bytes, 1 = black
};

// Reads a raw PBM (P4) as Netpbm writes it.
Pbm readPbm(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  auto skipSpaceAndComments = [&] {
    // A comment runs up to its newline, which the next turn skips as white space, so comments and
    // blanks may follow each other in any number.
    while (at < data.size() && (std::isspace(data[at]) || data[at] == '#')) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else {
        ++at;
      }
    }
  };
  // Gives 0 when no digit follows. It stops on the first character after the number without
  // consuming it, which is why the raster's separator is skipped separately.
  auto number = [&] {
    skipSpaceAndComments();
    int value = 0;
    while (at < data.size() && std::isdigit(data[at])) value = value * 10 + (data[at++] - '0');
    return value;
  };
  Pbm pbm;
  if (data.size() < 2 || data[0] != 'P' || data[1] != '4') return pbm;
  at = 2;
  const int width = number();
  const int height = number();
  ++at;  // the single whitespace before the raster
  // Standing exactly at the end is allowed and means an empty raster. One step further would make
  // the iterator below invalid.
  if (at > data.size()) return pbm;
  pbm.width = width;
  pbm.height = height;
  // Takes everything that is left without cutting it to the expected size, so missing or surplus
  // bytes show in the caller's size check.
  pbm.bits.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return pbm;
}

// The leftmost pixel is the top bit of its byte: pixel 10 is in byte 1, shifted right by 5. The
// shift binds tighter than the &.
bool bitAt(const Bytes &row, size_t x) { return (row[x / 8] >> (7 - x % 8) & 1) != 0; }

TEST_F(SaverTest, GemtopnmReadsBackTheSamePixels) {
  // An outside program does the reading here, so the test is skipped, not failed, where the shell
  // cannot find it.
  if (std::system("command -v gemtopnm >/dev/null 2>&1") != 0) GTEST_SKIP() << "gemtopnm is not installed";
  const auto directory = std::filesystem::temp_directory_path() /
                         ("gemimg-saver-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                          std::to_string(reinterpret_cast<uintptr_t>(&recording)));
  std::filesystem::create_directories(directory);

  const RandomPicture cases[] = {
      {8, 40, false, 0},   {13, 40, false, 0},    {1, 10, true, 0},     {1024, 30, false, 0},
      {1100, 30, true, 0}, {2047, 300, false, 0}, {2047, 300, true, 2}, {3001, 20, false, 2},
  };
  std::mt19937 random(20261222);
  for (const RandomPicture &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.invert ? " inverted" : "") << " rowOrder "
                                    << c.rowOrder);
    ASSERT_EQ(saveRandomPicture(c, random), RESULT_OK);

    const auto imgPath = directory / "saved.img";
    const auto pbmPath = directory / "saved.pbm";
    const Bytes file = testkernel::fileBytes(kFileName);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gemtopnm opens it.
    std::ofstream(imgPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    const std::string command = "gemtopnm '" + imgPath.string() + "' > '" + pbmPath.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Pbm pbm = readPbm(pbmPath);
    ASSERT_EQ(pbm.width, c.width);
    ASSERT_EQ(pbm.height, c.height);
    const size_t rowBytes = (static_cast<size_t>(c.width) + 7) / 8;
    // The loop below cuts rows out of the raster by position, so its size must be exact first.
    ASSERT_EQ(pbm.bits.size(), rowBytes * static_cast<size_t>(c.height));

    // A set bit is black in the file and in the PBM; the file's rows are the
    // host's rows, bottom row first when rowOrder is 2, inverted on request.
    int mismatches = 0;
    // Stops after five differing rows. Each row reports only its first wrong pixel, so a wholly
    // wrong picture does not flood the log.
    for (int32_t y = 0; y < c.height && mismatches < 5; ++y) {
      const int32_t index = c.rowOrder == 2 ? c.height - 1 - y : y;
      const Bytes &hostRow = recording.rows[static_cast<size_t>(index)];
      const Bytes pbmRow(pbm.bits.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                         pbm.bits.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
      for (int32_t x = 0; x < c.width; ++x) {
        // The inner != works as an exclusive or: a host bit of 0 in an inverted picture must read
        // back as 1. Only pixels inside the width are compared, so the padding bits of the PBM do
        // not matter.
        if (bitAt(pbmRow, static_cast<size_t>(x)) != (bitAt(hostRow, static_cast<size_t>(x)) != c.invert)) {
          ADD_FAILURE() << "pixel " << x << " of file row " << y << " differs";
          ++mismatches;
          break;
        }
      }
    }
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
