// SPDX-License-Identifier: MIT
// The hosts' shared support: the words for results and refusals, the kind
// of a header, and the probe of a file by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imgfilter/probe.h"
#include "imgfilter/records.h"
#include "imgfilter/text.h"
#include "tests/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A header of the given words, big-endian, padded with zero bytes to size.
Bytes header(const std::vector<uint16_t> &words, size_t size) {
  Bytes bytes;
  for (const uint16_t word : words) {
    // High byte first, so 85 becomes 00 55.
    bytes.push_back(static_cast<uint8_t>(word >> 8));
    bytes.push_back(static_cast<uint8_t>(word));
  }
  // Adds zero bytes up to size and would also cut words that do not fit. Eight words with a size
  // of 17 leave just the first half of a ninth word.
  bytes.resize(size, 0);
  return bytes;
}

// Eight header words and the four letters of the mark, 20 bytes in all. The second word declares
// the full length: the eight words, two for the mark, one more, and three for each of the 2^planes
// colours. That is 17 words for one plane and 59 for four, so the bytes always end before the
// declared header does.
Bytes ximg(uint16_t planes) {
  Bytes bytes = header({1, static_cast<uint16_t>(11 + 3 * (1 << planes)), planes, 1, 85, 85, 8, 1}, 16);
  for (const char c : std::string("XIMG")) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

struct RefusalCase {
  const char *name;
  Bytes bytes;
  // Goes together with words: the accepted cases have null there, and the others have a text.
  ImgfilterHeaderKind kind;
  const char *words;  // null: accepted
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, KindAndWords) {
  const RefusalCase &c = GetParam();
  // For the empty case data() may be null, so both functions have to cope with a size of 0 without
  // reading.
  EXPECT_EQ(imgfilterHeaderKind(c.bytes.data(), c.bytes.size()), c.kind);
  const char *words = imgfilterRefusalText(c.bytes.data(), c.bytes.size());
  if (c.words == nullptr) {
    // The words are streamed only when the check fails, and then they are not null.
    EXPECT_EQ(words, nullptr) << words;
  } else {
    ASSERT_NE(words, nullptr);
    EXPECT_STREQ(words, c.words);
  }
}

// A named string, because the case below needs begin() and end() of the same object.
const std::string kText = "hello world\n";

// The cases also fix which reason wins. The XIMG header of two planes is cut short like the other
// two, yet it is refused for its planes and not for its length. The header of twelve words is
// complete in its 24 bytes, so it is unread rather than truncated.
INSTANTIATE_TEST_SUITE_P(
    Headers, RefusalTest,
    testing::Values(
        RefusalCase{"Empty", {}, IMGFILTER_HEADER_NOT_IMG, "an empty file, not a GEM IMG file"},
        RefusalCase{"TwelveBytesOfText", Bytes(kText.begin(), kText.end()), IMGFILTER_HEADER_NOT_IMG,
                    "not a GEM IMG file"},
        RefusalCase{"PngSignature",
                    {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                    IMGFILTER_HEADER_NOT_IMG,
                    "not a GEM IMG file"},
        RefusalCase{"EightWordsOnePlane", header({1, 8, 1, 1, 85, 85, 16, 2}, 20), IMGFILTER_HEADER_ACCEPTED, nullptr},
        RefusalCase{"NineWordsFourPlanesHeaderAlone", header({1, 9, 4, 2, 85, 85, 16, 2, 0}, 18),
                    IMGFILTER_HEADER_ACCEPTED, nullptr},
        RefusalCase{"EndsInsideTheHeader", header({1, 8, 1, 1, 85}, 10), IMGFILTER_HEADER_TRUNCATED,
                    "too short for a GEM IMG file (10 bytes)"},
        RefusalCase{"EndsBeforeThePlanes", header({1, 8}, 4), IMGFILTER_HEADER_TRUNCATED,
                    "too short for a GEM IMG file (4 bytes)"},
        RefusalCase{"EndsInsideTheNinthWord", header({1, 9, 1, 1, 85, 85, 16, 2}, 17), IMGFILTER_HEADER_TRUNCATED,
                    "too short for a GEM IMG file (17 bytes)"},
        RefusalCase{"VersionTwo", header({2, 8, 1, 1, 85, 85, 16, 2}, 20), IMGFILTER_HEADER_UNREAD,
                    "a GEM IMG file of version 2, which this module does not read"},
        RefusalCase{"EightPlanes", header({1, 8, 8, 1, 85, 85, 16, 2}, 20), IMGFILTER_HEADER_UNREAD,
                    "a GEM IMG file with 8 planes; only 1 and 4 planes are supported"},
        RefusalCase{"XimgOfFourPlanesCutAfterTheMark", ximg(4), IMGFILTER_HEADER_TRUNCATED,
                    "too short for a GEM IMG file (20 bytes)"},
        RefusalCase{"XimgOfOnePlaneCutAfterTheMark", ximg(1), IMGFILTER_HEADER_TRUNCATED,
                    "too short for a GEM IMG file (20 bytes)"},
        RefusalCase{"XimgOfTwoPlanes", ximg(2), IMGFILTER_HEADER_UNREAD,
                    "an XIMG file of 2 planes, which this module does not read"},
        RefusalCase{"ExtendedHeaderOfTwelveWords", header({1, 12, 1, 1, 85, 85, 16, 2}, 24), IMGFILTER_HEADER_UNREAD,
                    "a GEM IMG file with an extended header of 12 words, which this module does not read"}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

TEST(XimgTest, PlanesOfAnXimgHeaderOnly) {
  // The two ximg(4) calls make separate vectors with equal contents. Both live until the end of
  // the statement, so the pointer is still valid during the call.
  EXPECT_EQ(imgfilterXimgPlanes(ximg(4).data(), ximg(4).size()), 4);
  EXPECT_EQ(imgfilterXimgPlanes(ximg(1).data(), ximg(1).size()), 1);
  const Bytes plain = header({1, 8, 1, 1, 85, 85, 16, 2}, 20);
  EXPECT_EQ(imgfilterXimgPlanes(plain.data(), plain.size()), 0);
  // The mark alone, cut short, is not enough.
  const Bytes cut = ximg(4);
  // 19 bytes, which lack the final G of the mark.
  EXPECT_EQ(imgfilterXimgPlanes(cut.data(), cut.size() - 1), 0);
}

TEST(ResultTextTest, EveryCodeOfTheModuleHasWordsAndNoOtherDoes) {
  for (const int32_t code :
       {RESULT_OK, RESULT_CORRUPT_ROW, RESULT_NO_MEMORY, RESULT_BAD_REQUEST, RESULT_WRITE_FAILED, RESULT_READ_FAILED,
        RESULT_BAD_FORMAT, RESULT_OPEN_FAILED, RESULT_CREATE_FAILED, RESULT_BAD_BITS}) {
    const char *words = imgfilterResultText(code);
    ASSERT_NE(words, nullptr) << code;
    EXPECT_GT(std::string(words).size(), 0u) << code;
  }
  // These have no words and give null, so a caller needs its own text for them. 2 is among them
  // although a save can return it, when a host's fetchRow did.
  for (const int32_t code : {2, -2, -1000, INT32_MIN}) EXPECT_EQ(imgfilterResultText(code), nullptr) << code;
}

TEST(ResultTextTest, ALoadFailureNamesTheRow) {
  // The second argument counts the rows already read: 0 gives the wording for the first row, while
  // 122 gives "after row 122". The other codes ignore it, and an unknown code still gives null.
  EXPECT_STREQ(imgfilterLoadFailureText(RESULT_CORRUPT_ROW, 0, 400), "truncated or corrupt row data in the first row");
  EXPECT_STREQ(imgfilterLoadFailureText(RESULT_CORRUPT_ROW, 122, 400),
               "truncated or corrupt row data after row 122 of 400");
  EXPECT_STREQ(imgfilterLoadFailureText(RESULT_NO_MEMORY, 5, 400), "out of memory");
  EXPECT_EQ(imgfilterLoadFailureText(-1000, 5, 400), nullptr);
}

TEST(ResultTextTest, APictureWithoutPixelsNamesItsSize) {
  EXPECT_STREQ(imgfilterNoPixelsText(0, 5), "the picture has no pixels: 0 x 5");
  EXPECT_STREQ(imgfilterNoPixelsText(65535, 0), "the picture has no pixels: 65535 x 0");
  // The sizes are 64 bits wide, and the largest value must be printed in full, neither wrapped nor
  // negative.
  EXPECT_STREQ(imgfilterNoPixelsText(0, UINT64_MAX), "the picture has no pixels: 0 x 18446744073709551615");
}

// A stand-in for fltInfo that reads the first byte, as a probe moves the
// handle, and answers with the file's first byte as its result.
int32_t firstByteProbe(ProbeRequest *request) {
  uint8_t byte = 0;
  // An empty file yields no byte and so a read failure. After a successful read the handle stands
  // at offset 1.
  if (krnRead(request->fileHandle, &byte, 1) != 1) return RESULT_READ_FAILED;
  // The byte goes out through the width; the return value only says whether it could be read.
  request->info->width = byte;
  return RESULT_OK;
}

TEST(ProbeFileTest, OpensProbesReadsTheHeaderAndCloses) {
  testkernel::reset();
  testkernel::putFile("a.img", {7, 1, 2, 3});
  ImageFileInfo info{};
  uint8_t head[IMGFILTER_HEADER_PROBE_BYTES] = {};
  // A value the function would not give here, so the checks below show that it really stored the
  // count.
  size_t count = 99;
  EXPECT_EQ(imgfilterProbeFile(firstByteProbe, "a.img", &info, head, sizeof head, &count), RESULT_OK);
  EXPECT_EQ(info.width, 7);
  // The header from the file's start, although the probe moved the handle.
  ASSERT_EQ(count, 4u);
  // The buffer may be larger than the file, so only the first count bytes are compared.
  EXPECT_EQ(Bytes(head, head + count), (Bytes{7, 1, 2, 3}));
  EXPECT_EQ(testkernel::openHandles(), 0);
}

TEST(ProbeFileTest, AFileThatDoesNotOpenIsOpenFailedAndReadsNothing) {
  testkernel::reset();
  ImageFileInfo info{};
  uint8_t head[4] = {};
  size_t count = 99;
  EXPECT_EQ(imgfilterProbeFile(firstByteProbe, "missing.img", &info, head, sizeof head, &count), RESULT_OPEN_FAILED);
  // The count is set to 0 on this path too, not left at 99, so a caller may rely on it after a
  // failed open.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

TEST(ProbeFileTest, WithoutAHeaderBufferOnlyProbes) {
  testkernel::reset();
  testkernel::putFile("a.img", {9});
  ImageFileInfo info{};
  EXPECT_EQ(imgfilterProbeFile(firstByteProbe, "a.img", &info, nullptr, 0, nullptr), RESULT_OK);
  // The single read is the probe's own. With no buffer to fill, the header is not read.
  EXPECT_EQ(testkernel::callsOf(testkernel::Service::Read).size(), 1u);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

}  // namespace

namespace {

// 65535 is the largest value of a 16-bit word, and one side above it is enough to refuse a
// picture. A side of 0 does fit the format; pictures without pixels have their own text.
TEST(TooLargeTest, TheFormatHoldsSidesUpTo65535) {
  EXPECT_NE(imgfilterFitsTheFormat(65535, 65535), 0);
  EXPECT_NE(imgfilterFitsTheFormat(0, 0), 0);
  EXPECT_EQ(imgfilterFitsTheFormat(65536, 1), 0);
  EXPECT_EQ(imgfilterFitsTheFormat(1, 65536), 0);
  EXPECT_EQ(imgfilterFitsTheFormat(UINT64_MAX, 1), 0);
  EXPECT_STREQ(imgfilterTooLargeText(70000, 1),
               "70000 x 1 pixels is too large for a GEM IMG file (at most 65535 x 65535)");
}

TEST(OverBudgetTest, NamesThePictureItsNeedAndTheBudget) {
  struct Case {
    uint64_t needed;
    uint64_t budget;
    const char *sizes;
  };
  // The unit follows the size: 1000 bytes stay bytes, while 1025 bytes are 1.001 KiB and round up
  // to 1.1. A need of 20020 bytes is 19.55 KiB and shows as 19.6; a budget of 19999 is 19.53 and
  // shows as 19.5. A single byte is written in the singular.
  const Case cases[] = {
      {UINT64_C(4) << 30, UINT64_C(1) << 30, "needs 4.0 GiB of memory to read, more than the budget of 1.0 GiB"},
      // The need rounds up and the budget down, so that they never look equal.
      {20020, 19999, "needs 19.6 KiB of memory to read, more than the budget of 19.5 KiB"},
      {1025, 1000, "needs 1.1 KiB of memory to read, more than the budget of 1000 bytes"},
      {2, 1, "needs 2 bytes of memory to read, more than the budget of 1 byte"},
      {UINT64_C(12884508675), UINT64_C(128) << 20,
       "needs 12.0 GiB of memory to read, more than the budget of 128.0 MiB"},
      {UINT64_C(3) << 40, UINT64_C(1) << 40, "needs 3.0 TiB of memory to read, more than the budget of 1.0 TiB"},
      {UINT64_MAX, UINT64_C(1) << 30, "needs 1048576.0 TiB of memory to read, more than the budget of 1.0 GiB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sizes);
    const std::string expected = std::string("a picture of 65535 x 65535 pixels ") + c.sizes + " (--max-memory)";
    EXPECT_EQ(imgfilterOverBudgetText("a picture", 65535, 65535, c.needed, c.budget, "--max-memory"), expected);
  }
}

}  // namespace
