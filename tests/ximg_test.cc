// SPDX-License-Identifier: MIT
// The shared reading of XIMG headers: which files hosts read, their
// palettes in 0-255, the standard header shown to the module, and the
// words for those refused.
#include <gtest/gtest.h>

#include <cstring>

#include "imgfilter/probe.h"
#include "imgfilter/text.h"
#include "imgfilter/ximg.h"
#include "tests/ximg_files.h"

namespace {

using ximgfiles::Bytes;

// Builds XIMG files in memory with ximgfiles and runs the header functions over them: files to
// read, files to refuse, files cut short and headers that are not XIMG. Refusals are checked
// through the reader's result, the words and the header kind, which have to agree. The tests share
// no state, so their order does not matter.
TEST(XimgTest, LevelsAreScaledToTheNearestHalvesUp) {
  // Each value is level * 255 / 1000, rounded: 2 gives 0.51 and so 1, 500 gives 127.5 and goes up
  // to 128, 998 gives 254.49 and stays at 254. Levels over 1000 are held at 255.
  struct Case {
    uint32_t level;
    uint8_t value;
  } const cases[] = {{0, 0},     {1, 0},     {2, 1},     {3, 1},      {498, 127},  {500, 128},
                     {502, 128}, {998, 254}, {999, 255}, {1000, 255}, {1001, 255}, {65535, 255}};
  for (const Case &c : cases) EXPECT_EQ(imgfilterXimgColourLevel(c.level), c.value) << c.level;
}

TEST(XimgTest, ReadsTheFilesHostsRead) {
  for (const auto &named : ximgfiles::sampleFiles()) {
    SCOPED_TRACE(named.name);
    const ximgfiles::Picture &picture = named.picture;
    const Bytes file = ximgfiles::file(picture);
    ImgfilterXimg ximg{};
    ASSERT_EQ(imgfilterReadXimg(file.data(), std::min<size_t>(file.size(), IMGFILTER_XIMG_HEADER_BYTES), &ximg),
              IMGFILTER_XIMG_READABLE);
    EXPECT_EQ(ximg.planes, picture.planes);
    EXPECT_EQ(ximg.colourCount, 1 << picture.planes);
    // Two bytes a word: sixteen colours make 11 + 48 = 59 words, so the records start at byte 118;
    // two colours make 17 words and byte 34.
    EXPECT_EQ(ximg.recordOffset, 2u * (11 + 3 * picture.palette.size()));
    for (size_t colour = 0; colour < picture.palette.size(); ++colour) {
      for (size_t component = 0; component < 3; ++component) {
        EXPECT_EQ(ximg.palette[colour][component], imgfilterXimgColourLevel(picture.palette[colour][component]));
      }
    }
    // The file's own first words, but 8 of them.
    Bytes expected(file.begin(), file.begin() + 16);
    // The low byte of the header length, the second big-endian word; its high byte is 0 already,
    // as no header here is longer than 59 words.
    expected[3] = 8;
    EXPECT_EQ(Bytes(ximg.standardHeader, ximg.standardHeader + 16), expected);
    const std::string name = named.name;
    // 1 is white then black, -1 black then white, and 0 the rest, a one-plane file in colours
    // included.
    EXPECT_EQ(ximg.bilevel, name == "one-plane-mono.img" ? 1 : name == "one-plane-inverse.img" ? -1 : 0);
  }
}

TEST(XimgTest, RefusesOtherKindsInWordsThatNameThem) {
  for (const auto &named : ximgfiles::refusedFiles()) {
    SCOPED_TRACE(named.name);
    const Bytes file = ximgfiles::file(named.picture);
    const size_t size = std::min<size_t>(file.size(), IMGFILTER_HEADER_PROBE_BYTES);
    ImgfilterXimg ximg{};
    EXPECT_EQ(imgfilterReadXimg(file.data(), size, &ximg), IMGFILTER_XIMG_REFUSED);
    ASSERT_NE(imgfilterRefusalText(file.data(), size), nullptr);
    EXPECT_STREQ(imgfilterRefusalText(file.data(), size), named.words);
    EXPECT_EQ(imgfilterHeaderKind(file.data(), size), IMGFILTER_HEADER_UNREAD);
  }
  // Colour models past the four that have names.
  ximgfiles::Picture other = ximgfiles::refusedFiles()[3].picture;
  // The picture is cmy.img, entry 3 behind the three files refused for their planes, so this
  // relies on the order in refusedFiles.
  other.colourModel = 9;
  const Bytes file = ximgfiles::file(other);
  EXPECT_STREQ(imgfilterRefusalText(file.data(), IMGFILTER_HEADER_PROBE_BYTES),
               "an XIMG file of colour model 9, which this module does not read");
}

TEST(XimgTest, AFileThatEndsInsideItsPaletteIsTruncated) {
  const Bytes file = ximgfiles::file(ximgfiles::sampleFiles()[0].picture);
  ImgfilterXimg ximg{};
  // The header is 118 bytes: 20 ends right after the mark, 21 inside the colour model, 22 before
  // the first colour, 60 inside the seventh, and 117 is one byte short.
  for (const size_t size : {size_t{20}, size_t{21}, size_t{22}, size_t{60}, size_t{117}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(imgfilterReadXimg(file.data(), size, &ximg), IMGFILTER_XIMG_TRUNCATED);
    EXPECT_EQ(imgfilterRefusalText(file.data(), size),
              "too short for a GEM IMG file (" + std::to_string(size) + " bytes)");
    EXPECT_EQ(imgfilterHeaderKind(file.data(), size), IMGFILTER_HEADER_TRUNCATED);
  }
  // Whole, one that the hosts read and the module does not.
  EXPECT_STREQ(imgfilterRefusalText(file.data(), IMGFILTER_HEADER_PROBE_BYTES),
               "an XIMG file of 4 planes, which this module does not read");
}

TEST(XimgTest, OtherHeadersAreNotXimg) {
  const uint8_t standard[20] = {0, 1, 0, 8, 0, 1, 0, 1, 0, 85, 0, 85, 0, 16, 0, 2};
  uint8_t twelveWords[24] = {0, 1, 0, 12, 0, 1, 0, 1, 0, 85, 0, 85, 0, 16, 0, 2};
  ImgfilterXimg ximg{};
  EXPECT_EQ(imgfilterReadXimg(standard, sizeof standard, &ximg), IMGFILTER_XIMG_NONE);
  EXPECT_EQ(imgfilterReadXimg(twelveWords, sizeof twelveWords, &ximg), IMGFILTER_XIMG_NONE);
  // The mark in a header too short to hold it is not XIMG's.
  const uint8_t mark[4] = {'X', 'I', 'M', 'G'};
  std::memcpy(twelveWords + 16, mark, sizeof mark);
  // 9 words are 18 bytes, while the mark fills bytes 16 to 19, so the header ends halfway through
  // it.
  twelveWords[3] = 9;
  EXPECT_EQ(imgfilterReadXimg(twelveWords, sizeof twelveWords, &ximg), IMGFILTER_XIMG_NONE);
}

}  // namespace
