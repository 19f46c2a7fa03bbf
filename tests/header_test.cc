// SPDX-License-Identifier: MIT
// The probe: which headers are accepted, what the description holds, and
// that nothing is touched or closed that should not be.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgfilter/records.h"
#include "tests/img_files.h"
#include "tests/test_kernel.h"

#if defined(_WIN32)
#include <windows.h>
// Only the system loader calls it there, so no public header declares it.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
#endif

namespace {

using testkernel::Service;

// Runs fltInfo over a table of header bytes and checks the result code and the fields of the
// description it fills. imgfiles::header builds a header, small helpers cut, pad or patch a copy
// of it, and the fixture stores the bytes as a file in the test kernel, opens it and hands the
// handle to the probe. That kernel is shared state, so SetUp resets it before each test. Further
// tests read its call log, move the file position beforehand or inject a short read. Where a
// failure is expected, the description is filled with a known byte first, so that a stray write
// shows.
struct ProbeCase {
  const char *name;
  std::vector<uint8_t> file;
  int32_t expected;
  int32_t width = 0, height = 0, bitsPerPixel = 0, imageSize = 0;
};

// Takes the bytes by value, so the plain header shared by many cases stays as it was. The index is
// not checked and must lie inside the bytes.
std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0x80);
  return bytes;
}

// The expected image size is one row's bits rounded up to 32, as bytes, times the height. Width
// 100 at 1 bit takes 4 words, 16 bytes; width 33 at 4 bits is 132 bits, so 5 words, 20 bytes. The
// largest case, 32768 * 65535 = 2147450880, still fits an int32_t.
std::vector<ProbeCase> probeCases() {
  using imgfiles::header;
  const auto plain = header(100, 50);
  // Limits are tested from both sides, such as 15 and 16 bytes, or 17 and 18 for a header of 9
  // words. The header of length 10 is padded to 20 bytes, so its refusal comes from the length
  // word and not from a short read.
  return {
      {"empty file", {}, RESULT_READ_FAILED},
      {"15 bytes", truncated(plain, 15), RESULT_READ_FAILED},
      {"header alone, 16 bytes", plain, RESULT_OK, 100, 50, 1, 16 * 50},
      {"header and a tiny row, 19 bytes", padded(plain, 19), RESULT_OK, 100, 50, 1, 16 * 50},
      {"header and more, 40 bytes", padded(plain, 40), RESULT_OK, 100, 50, 1, 16 * 50},
      {"header length 9, 17 bytes", truncated(header(8, 1, 1, 1, 9), 17), RESULT_READ_FAILED},
      {"header length 9, 18 bytes", header(8, 1, 1, 1, 9), RESULT_OK, 8, 1, 1, 4},
      {"header length 10", padded(header(8, 1, 1, 1, 10), 20), RESULT_BAD_FORMAT},
      {"header length high byte set", withByte(plain, 2, 1), RESULT_BAD_FORMAT},
      {"version 2", withByte(plain, 1, 2), RESULT_BAD_FORMAT},
      {"version bytes 01 01", withByte(plain, 0, 1), RESULT_BAD_FORMAT},
      {"two planes", header(8, 8, 2), RESULT_BAD_FORMAT},
      {"eight planes", header(8, 8, 8), RESULT_BAD_FORMAT},
      {"plane word high byte set", withByte(plain, 4, 1), RESULT_BAD_FORMAT},
      {"bad format beats short header length 9", truncated(withByte(header(8, 1, 1, 1, 9), 5, 2), 17),
       RESULT_BAD_FORMAT},
      {"pattern length 0", header(8, 2, 1, 0), RESULT_OK, 8, 2, 1, 8},
      {"odd pixel size", withByte(withByte(plain, 8, 0xFF), 11, 0x01), RESULT_OK, 100, 50, 1, 16 * 50},
      {"width 0", header(0, 7), RESULT_OK, 0, 7, 1, 0},
      {"width 33, one plane", header(33, 3, 1), RESULT_OK, 33, 3, 1, 8 * 3},
      {"width 33, four planes", header(33, 3, 4), RESULT_OK, 33, 3, 4, 20 * 3},
      {"width 65535, one plane", header(65535, 65535, 1), RESULT_OK, 65535, 65535, 1, 8192 * 65535},
      {"width 65535, four planes", header(65535, 65535, 4), RESULT_OK, 65535, 65535, 4, 32768 * 65535},
  };
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { testkernel::reset(); }

  // Leaves the file open and its handle in the fixture, so a test can match the handle against the
  // call log afterwards.
  int32_t probeFile(const std::vector<uint8_t> &file, ImageFileInfo *info) {
    testkernel::putFile("probe.img", file);
    handle = krnOpen("probe.img", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    ProbeRequest request{nullptr, handle, info};
    return fltInfo(&request);
  }

  int32_t handle = -1;
};

void PrintTo(const ProbeCase &c, std::ostream *out) { *out << c.name; }

class ProbeHeaderTest : public ProbeTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeHeaderTest, ResultAndDescription) {
  const ProbeCase &c = GetParam();
  ImageFileInfo info;
  std::memset(&info, 0x5C, sizeof info);
  ImageFileInfo before = info;
  ASSERT_EQ(probeFile(c.file, &info), c.expected);
  if (c.expected != RESULT_OK) {
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "description touched on failure";
    return;
  }
  EXPECT_EQ(info.formatCode, IMG_FORMAT_CODE);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerPixel, c.bitsPerPixel);
  EXPECT_EQ(info.imageSize, c.imageSize);
  EXPECT_STREQ(info.compressionName, "Run Length");
  // The name is copied with its terminator and nothing more.
  for (size_t i = sizeof "Run Length"; i < sizeof info.compressionName; ++i) {
    // sizeof counts the terminator, so the loop starts at byte 11, the first that must still hold
    // the fill.
    EXPECT_EQ(static_cast<unsigned char>(info.compressionName[i]), 0x5C);
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, ProbeHeaderTest, ::testing::ValuesIn(probeCases()),
                         [](const ::testing::TestParamInfo<ProbeCase> &info) {
                           return imgfiles::testName(info.param.name);
                         });

TEST_F(ProbeTest, SeeksToStartReadsOnceAndNeverCloses) {
  ImageFileInfo info{};
  ASSERT_EQ(probeFile(imgfiles::header(16, 2), &info), RESULT_OK);
  const auto &log = testkernel::calls();
  ASSERT_EQ(log.size(), 3u);  // the test's open, then the probe's two calls
  EXPECT_EQ(log[1].service, Service::Seek);
  EXPECT_EQ(log[1].args, (std::vector<int64_t>{handle, 0, KRN_SEEK_SET}));
  EXPECT_EQ(log[2].service, Service::Read);
  // The probe asks for 20 bytes of a 16-byte file, so a short read is normal and the count
  // delivered decides.
  EXPECT_EQ(log[2].args, (std::vector<int64_t>{handle, 20}));
  EXPECT_EQ(testkernel::openHandles(), 1);
  EXPECT_EQ(testkernel::liveBuffers(), 0);
}

TEST_F(ProbeTest, ProbesFromTheStartWhereverTheFileStands) {
  testkernel::putFile("probe.img", imgfiles::header(9, 9));
  handle = krnOpen("probe.img", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  // Moves the position to byte 5. A probe that read on from there would get 11 bytes, too few for
  // a header.
  uint8_t skipped[5];
  krnRead(handle, skipped, 5);
  ImageFileInfo info{};
  ProbeRequest request{nullptr, handle, &info};
  EXPECT_EQ(fltInfo(&request), RESULT_OK);
  EXPECT_EQ(info.width, 9);
}

TEST_F(ProbeTest, FailedReadLeavesDescriptionAlone) {
  // A failed read, an empty one and one that is a single byte short of the 16-byte header. The
  // file itself is whole, so the injected result alone causes the failure.
  for (int32_t readResult : {-1, 0, 15}) {
    SCOPED_TRACE(readResult);
    testkernel::reset();
    testkernel::injectFault({Service::Read, 1, readResult});
    ImageFileInfo info;
    std::memset(&info, 0x33, sizeof info);
    const ImageFileInfo before = info;
    EXPECT_EQ(probeFile(imgfiles::header(8, 8), &info), RESULT_READ_FAILED);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  }
}

TEST(DllMainTest, SucceedsForEveryNotification) {
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
}

}  // namespace
