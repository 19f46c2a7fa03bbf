// SPDX-License-Identifier: MIT
// gemimg encode: bilevel pictures through exactly, every PNG and PNM
// variant read, grey reduced by threshold and dither.
#include <png.h>

#include <random>

#include "tests/e2e/harness.h"
#include "tests/e2e/png_fixture.h"

namespace e2e {
namespace {

class EncodeTest : public E2eTest {
 protected:
  // Encodes input and decodes the result back to PBM data (rows packed, 1 black).
  Bytes throughImg(const std::string &input, const std::vector<std::string> &options = {}) {
    std::vector<std::string> arguments = {"encode", input, "-o", path("through.img")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const Outcome encoded = gemimg(arguments);
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    const Outcome decoded = gemimg({"decode", path("through.img"), "-o", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return parsePnm(Bytes(decoded.out.begin(), decoded.out.end())).data;
  }
};

// PBM -> IMG -> PNG -> IMG -> PBM, at widths around every byte and record
// boundary, rows of 128 bytes and more included.
TEST_F(EncodeTest, BilevelPicturesSurviveTheRoundTripExactly) {
  for (const uint32_t width : {1u, 7u, 8u, 9u, 15u, 17u, 63u, 65u, 127u, 1016u, 1025u, 2047u}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const Bytes original = randomPbm(width, 7, width);
    writeFile(path("in.pbm"), original);
    ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("a.img")}).status, 0);
    ASSERT_EQ(gemimg({"decode", path("a.img"), "-o", path("a.png")}).status, 0);
    ASSERT_EQ(gemimg({"encode", path("a.png"), "-o", path("b.img")}).status, 0);
    ASSERT_EQ(gemimg({"decode", path("b.img"), "-o", path("b.pbm")}).status, 0);
    EXPECT_EQ(readFile(path("a.img")), readFile(path("b.img")));
    EXPECT_EQ(readFile(path("b.pbm")), original);
    // An independent reader sees the same pixels in the file the module wrote.
    const Outcome theirs = run({"gemtopnm", path("a.img")});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(parsePnm(Bytes(theirs.out.begin(), theirs.out.end())).data, parsePnm(original).data);
  }
}

TEST_F(EncodeTest, WritesTheModulesRecords) {
  writeFile(path("in.pbm"), pbm({"1111111111111111", "0000000000000000", "1010101010101010"}));
  ASSERT_EQ(gemimg({"encode", path("in.pbm")}).status, 0);
  EXPECT_EQ(readFile(path("in.img")), concat(imgHeader(16, 3, 1), {0x82, 0x02, 0x00, 0x02, 0xAA}));
  // --invert: the module writes every byte inverted.
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "--invert", "-o", path("inverted.img")}).status, 0);
  EXPECT_EQ(readFile(path("inverted.img")), concat(imgHeader(16, 3, 1), {0x02, 0x82, 0x00, 0x02, 0x55}));
}

// A 1-bit greyscale PNG of a PBM's pixels (PNG's set bit is white).
PngPicture pngOfPbm(const Bytes &pbmFile) {
  const Pnm pnm = parsePnm(pbmFile);
  PngPicture png;
  png.width = pnm.width;
  png.height = pnm.height;
  png.colorType = PNG_COLOR_TYPE_GRAY;
  png.bitDepth = 1;
  const size_t rowBytes = (pnm.width + 7) / 8;
  for (size_t y = 0; y < pnm.height; ++y) {
    std::vector<uint8_t> row(pnm.data.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                             pnm.data.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
    for (uint8_t &byte : row) byte = static_cast<uint8_t>(~byte);
    png.rows.push_back(row);
  }
  return png;
}

// The pixel size goes into header words 4 and 5 as the module's bytes go
// out, to a file or a pipe alike; every other byte is the module's, the
// same as a picture without a size gets, over several 32 KiB blocks.
TEST_F(EncodeTest, WritesThePixelSizeOfTheInputOrOfDpi) {
  const Bytes picture = randomPbm(1016, 800, 5);
  writeFile(path("in.pbm"), picture);
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("plain.img")}).status, 0);
  const Bytes plain = readFile(path("plain.img"));
  ASSERT_GT(plain.size(), size_t{70000});
  struct Case {
    const char *what;
    bool png;
    uint32_t perUnitX, perUnitY;
    int unit;
    std::vector<std::string> options;
    uint16_t width, height;  // micrometres in the header
  } const cases[] = {
      {"PBM", false, 0, 0, 0, {}, 85, 85},
      {"PBM, --dpi 600", false, 0, 0, 0, {"--dpi", "600"}, 42, 42},
      {"PNG without pHYs", true, 0, 0, 0, {}, 85, 85},
      {"PNG at 600 dpi", true, 23622, 23622, PNG_RESOLUTION_METER, {}, 42, 42},
      {"PNG of non-square pixels", true, 23810, 47619, PNG_RESOLUTION_METER, {}, 42, 21},
      {"PNG of 3 pixels a metre", true, 3, 3, PNG_RESOLUTION_METER, {}, 65535, 65535},
      {"PNG of pixels finer than a micrometre", true, 3000000, 1500000, PNG_RESOLUTION_METER, {}, 1, 1},
      {"PNG of a shape alone", true, 1, 2, PNG_RESOLUTION_UNKNOWN, {}, 85, 85},
      {"PNG at 600 dpi, --dpi 100x200", true, 23622, 23622, PNG_RESOLUTION_METER, {"--dpi", "100x200"}, 254, 127},
      {"PNG, --dpi=300", true, 0, 0, 0, {"--dpi=300"}, 85, 85},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string input = path("in.pbm");
    if (c.png) {
      PngPicture png = pngOfPbm(picture);
      png.pixelsPerUnitX = c.perUnitX;
      png.pixelsPerUnitY = c.perUnitY;
      png.resolutionUnit = c.unit;
      input = path("in.png");
      ASSERT_TRUE(writePng(input, png));
    }
    Bytes expected = plain;
    expected[8] = static_cast<uint8_t>(c.width >> 8);
    expected[9] = static_cast<uint8_t>(c.width);
    expected[10] = static_cast<uint8_t>(c.height >> 8);
    expected[11] = static_cast<uint8_t>(c.height);
    std::vector<std::string> toFile = {"encode", input, "-o", path("out.img")};
    toFile.insert(toFile.end(), c.options.begin(), c.options.end());
    const Outcome written = gemimg(toFile);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(readFile(path("out.img")), expected);
    std::vector<std::string> toPipe = {"encode", input, "-o", "-"};
    toPipe.insert(toPipe.end(), c.options.begin(), c.options.end());
    const Outcome piped = gemimg(toPipe);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(Bytes(piped.out.begin(), piped.out.end()) == expected);
  }
}

// IMG -> PNG -> IMG keeps the header's pixel size, square or not.
TEST_F(EncodeTest, APixelSizeSurvivesTheRoundTripThroughPng) {
  for (const auto &[width, height] : {std::pair<uint16_t, uint16_t>{42, 21}, {85, 85}, {254, 127}, {1022, 7}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    Bytes file = concat(imgHeader(16, 2, 1), {0x02, 0x80, 0x02, 0x0F, 0xF0});
    file[8] = static_cast<uint8_t>(width >> 8);
    file[9] = static_cast<uint8_t>(width);
    file[10] = static_cast<uint8_t>(height >> 8);
    file[11] = static_cast<uint8_t>(height);
    writeFile(path("in.img"), file);
    ASSERT_EQ(gemimg({"decode", path("in.img"), "-o", path("in.png")}).status, 0);
    ASSERT_EQ(gemimg({"encode", path("in.png"), "-o", path("back.img")}).status, 0);
    EXPECT_EQ(readFile(path("back.img")), file);
  }
}

TEST_F(EncodeTest, DpiMistakes) {
  writeFile(path("in.pbm"), pbm({"10"}));
  for (const char *value : {"0", "65536", "300x", "x300", "3OO", "300x0", "-5", ""}) {
    SCOPED_TRACE(value);
    const Outcome refused = gemimg({"encode", path("in.pbm"), "--dpi", value});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--dpi needs N or WxH, whole numbers of dots per inch from 1 to 65535, not '" +
                               std::string(value) + "'"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists(path("in.img")));
  }
  EXPECT_EQ(gemimg({"decode", path("in.pbm"), "--dpi", "300"}).status, 2);
}

// One picture, black, white, black, white in the first row and
// white, black, white, black in the second, in every Netpbm variant.
TEST_F(EncodeTest, ReadsEveryNetpbmVariant) {
  const Bytes expected = {0xA0, 0x50};
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"plain PBM", "P1\n# a comment\n4 2\n1010\n0 1 0 1\n"},
      {"raw PBM", std::string("P4\n4 2\n\xA0\x50", 9)},
      {"plain PGM", "P2\n4 2\n255\n0 255 0 255\n255 0 255 0\n"},
      {"plain PGM maxval 1", "P2 4 2 1 0 1 0 1 1 0 1 0"},
      {"raw PGM", std::string("P5\n4 2\n255\n\x00\xFF\x00\xFF\xFF\x00\xFF\x00", 19)},
      {"raw PGM 16-bit",
       std::string("P5\n4 2\n65535\n\x00\x00\xFF\xFF\x00\x00\xFF\xFF\xFF\xFF\x00\x00\xFF\xFF\x00\x00", 29)},
      {"plain PPM", "P3\n4 2\n15\n0 0 0 15 15 15 0 0 0 15 15 15\n15 15 15 0 0 0 15 15 15 0 0 0\n"},
      {"raw PPM", "P6\n4 2\n255\n" + std::string("\x00\x00\x00\xFF\xFF\xFF\x00\x00\x00\xFF\xFF\xFF"
                                                 "\xFF\xFF\xFF\x00\x00\x00\xFF\xFF\xFF\x00\x00\x00",
                                                 24)},
      {"raw PPM 16-bit", "P6\n4 2\n65535\n" + std::string(6, '\0') + std::string(6, '\xFF') + std::string(6, '\0') +
                             std::string(12, '\xFF') + std::string(6, '\0') + std::string(6, '\xFF') +
                             std::string(6, '\0')},
      {"comments everywhere", "P2#x\n#y\n4#z\n2 #w\n255\n0 255 0 255 255 0 255 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeText(path("in.pnm"), c.bytes);
    EXPECT_EQ(throughImg(path("in.pnm")), expected);
  }
}

PngPicture checkerPng(int colorType, int bitDepth) {
  // Samples of black and white for the depth, as the file holds them.
  PngPicture png;
  png.width = 4;
  png.height = 2;
  png.colorType = colorType;
  png.bitDepth = bitDepth;
  const int channels = colorType == PNG_COLOR_TYPE_GRAY         ? 1
                       : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : colorType == PNG_COLOR_TYPE_RGB        ? 3
                       : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                : 1;
  const uint32_t white = colorType == PNG_COLOR_TYPE_PALETTE ? 1 : (1u << bitDepth) - 1;
  for (uint32_t y = 0; y < 2; ++y) {
    std::vector<uint32_t> samples;
    for (uint32_t x = 0; x < 4; ++x) {
      const bool black = (x + y) % 2 == 0;
      for (int c = 0; c < channels; ++c) {
        const bool alpha = (channels == 2 && c == 1) || (channels == 4 && c == 3);
        samples.push_back(alpha ? (1u << bitDepth) - 1 : black ? 0 : white);
      }
    }
    std::vector<uint8_t> row;
    if (bitDepth < 8) {
      row.assign((samples.size() * bitDepth + 7) / 8, 0);
      for (size_t i = 0; i < samples.size(); ++i) {
        const size_t bit = i * bitDepth;
        row[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - bitDepth - bit % 8));
      }
    } else {
      for (const uint32_t sample : samples) {
        if (bitDepth == 16) row.push_back(static_cast<uint8_t>(sample >> 8));
        row.push_back(static_cast<uint8_t>(sample));
      }
    }
    png.rows.push_back(row);
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) png.palette = {0, 0, 0, 255, 255, 255};
  return png;
}

TEST_F(EncodeTest, ReadsEveryPngColourTypeAndDepth) {
  const Bytes expected = {0xA0, 0x50};
  struct Case {
    int colorType;
    int bitDepth;
  } cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1},        {PNG_COLOR_TYPE_GRAY, 2},       {PNG_COLOR_TYPE_GRAY, 4},
      {PNG_COLOR_TYPE_GRAY, 8},        {PNG_COLOR_TYPE_GRAY, 16},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_RGB, 8},        {PNG_COLOR_TYPE_RGB, 16},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8},   {PNG_COLOR_TYPE_RGB_ALPHA, 16}, {PNG_COLOR_TYPE_PALETTE, 1},
      {PNG_COLOR_TYPE_PALETTE, 2},     {PNG_COLOR_TYPE_PALETTE, 4},    {PNG_COLOR_TYPE_PALETTE, 8},
  };
  for (const Case &c : cases) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << "colour type " << c.colorType << ", depth " << c.bitDepth
                                      << (interlaced ? ", interlaced" : ""));
      PngPicture png = checkerPng(c.colorType, c.bitDepth);
      png.interlaced = interlaced;
      ASSERT_TRUE(writePng(path("in.png"), png));
      EXPECT_EQ(throughImg(path("in.png")), expected);
    }
  }
}

// An interlaced picture is held whole before its first row goes out, at
// the depth its conversion needs: one byte a pixel of luminance, or one
// bit for a bilevel picture. Each kind, at sizes where some of the seven
// passes are empty, encodes exactly as the same picture not interlaced.
TEST_F(EncodeTest, InterlacedPicturesEncodeAsTheirPlainForms) {
  struct Kind {
    int colorType;
    int bitDepth;
    int channels;
  } kinds[] = {
      {PNG_COLOR_TYPE_GRAY, 1, 1},       {PNG_COLOR_TYPE_GRAY, 4, 1},    {PNG_COLOR_TYPE_GRAY, 16, 1},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2}, {PNG_COLOR_TYPE_RGB, 8, 3},     {PNG_COLOR_TYPE_RGB, 16, 3},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},  {PNG_COLOR_TYPE_PALETTE, 2, 1},
  };
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 3}, {3, 2}, {5, 1}, {1, 9}, {9, 9}, {37, 29}};
  uint32_t seed = 1;
  for (const Kind &kind : kinds) {
    for (const auto &[width, height] : sizes) {
      SCOPED_TRACE(testing::Message() << "colour type " << kind.colorType << ", depth " << kind.bitDepth << ", "
                                      << width << " x " << height);
      PngPicture png;
      png.width = width;
      png.height = height;
      png.colorType = kind.colorType;
      png.bitDepth = kind.bitDepth;
      const size_t rowBytes = (size_t{width} * kind.channels * kind.bitDepth + 7) / 8;
      std::mt19937 random(seed++);
      for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        for (uint8_t &byte : row) byte = static_cast<uint8_t>(random());
        png.rows.push_back(row);
      }
      if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 3 << kind.bitDepth; ++i) png.palette.push_back(static_cast<uint8_t>(random()));
      }
      ASSERT_TRUE(writePng(path("plain.png"), png));
      png.interlaced = true;
      ASSERT_TRUE(writePng(path("interlaced.png"), png));
      for (const char *name : {"plain", "interlaced"}) {
        const Outcome outcome =
            gemimg({"encode", "--dither", path(std::string(name) + ".png"), "-o", path(std::string(name) + ".img")});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
      }
      EXPECT_EQ(readFile(path("interlaced.img")), readFile(path("plain.img")));
    }
  }
}

// An interlaced picture that would need more memory than the budget
// (--max-memory, 1 GiB by default) is refused before its memory is taken,
// with what it would need; the budget counts the depth that the
// conversion needs, not the file's. A plain picture is read a row at a
// time whatever its size.
TEST_F(EncodeTest, InterlacedPicturesStayWithinTheMemoryBudget) {
  // 200 x 100 RGB of 16 bits: 120000 bytes as the file holds it, 20000 as
  // luminance. 800 x 100 bilevel: 10000 bytes as bits, 80000 as luminance.
  PngPicture rgb;
  rgb.width = 200;
  rgb.height = 100;
  rgb.colorType = PNG_COLOR_TYPE_RGB;
  rgb.bitDepth = 16;
  rgb.interlaced = true;
  rgb.rows.assign(100, std::vector<uint8_t>(1200, 0x40));
  ASSERT_TRUE(writePng(path("rgb.png"), rgb));
  PngPicture bilevel;
  bilevel.width = 800;
  bilevel.height = 100;
  bilevel.colorType = PNG_COLOR_TYPE_GRAY;
  bilevel.bitDepth = 1;
  bilevel.interlaced = true;
  bilevel.rows.assign(100, std::vector<uint8_t>(100, 0x5A));
  ASSERT_TRUE(writePng(path("bilevel.png"), bilevel));
  for (const char *name : {"rgb.png", "bilevel.png"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = gemimg({"encode", path(name), "--max-memory", "24K", "-o", path("within.img")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  // A size is bytes, or a count of a binary unit.
  for (const char *size : {"20000", "20k", "20K", "20KiB", "1M", "1g", "1T"}) {
    SCOPED_TRACE(size);
    const Outcome outcome = gemimg({"encode", path("rgb.png"), "--max-memory", size, "-o", path("within.img")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  for (const char *size : {"0", "", "x", "1Q", "1KB", "-1", "1.5G", "1025T", "99999999999999999999"}) {
    SCOPED_TRACE(size);
    const Outcome outcome = gemimg({"encode", path("rgb.png"), std::string("--max-memory=") + size});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("--max-memory needs a size from 1 byte to 1024T, such as 512M or 2G"), std::string::npos)
        << outcome.err;
  }

  struct Case {
    Bytes file;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {pngHead(65535, 65535, 16, PNG_COLOR_TYPE_RGB_ALPHA, true),
       {},
       "an interlaced PNG of 65535 x 65535 pixels needs 4.0 GiB of memory to read, more than the budget of 1.0 GiB "
       "(--max-memory)"},
      {pngHead(65535, 16384, 8, PNG_COLOR_TYPE_RGB, true),
       {"--max-memory=100M"},
       "an interlaced PNG of 65535 x 16384 pixels needs 1.0 GiB of memory to read, more than the budget of 100.0 MiB "
       "(--max-memory)"},
      {pngHead(65535, 65535, 1, PNG_COLOR_TYPE_GRAY, true),
       {"--max-memory", "256M"},
       "an interlaced PNG of 65535 x 65535 pixels needs 512.0 MiB of memory to read, more than the budget of 256.0 "
       "MiB (--max-memory)"},
      {rgb.rows.empty() ? Bytes() : readFile(path("rgb.png")),
       {"--max-memory", "19999"},
       "an interlaced PNG of 200 x 100 pixels needs 19.6 KiB of memory to read, more than the budget of 19.5 KiB "
       "(--max-memory)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    writeFile(path("big.png"), c.file);
    std::vector<std::string> arguments = {"encode", path("big.png"), "-o", path("big.img")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = gemimg(arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "gemimg: " + path("big.png") + ": " + c.message + "\n");
    EXPECT_FALSE(exists(path("big.img")));
  }
  // The same size not interlaced is streamed: it gets as far as its pixels.
  writeFile(path("plain.png"), pngHead(65535, 65535, 16, PNG_COLOR_TYPE_RGB_ALPHA, false));
  const Outcome plain = gemimg({"encode", path("plain.png"), "--max-memory", "1K", "-o", path("plain.img")});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("truncated or corrupt PNG"), std::string::npos) << plain.err;
}

// The budget is the program's, shared by the files it converts at once: a
// file whose picture fits the budget but not beside the others' waits for
// their memory instead of failing, and the memory of a picture done goes
// back to the system, so the program's peak stays near one picture's.
TEST_F(EncodeTest, FilesConvertedAtOnceShareTheMemoryBudget) {
  PngPicture grey;
  grey.width = 3000;
  grey.height = 3000;
  grey.colorType = PNG_COLOR_TYPE_GRAY;
  grey.interlaced = true;
  grey.rows.assign(3000, std::vector<uint8_t>(3000, 0x30));
  ASSERT_TRUE(writePng(path("grey0.png"), grey));
  std::vector<std::string> arguments = {"encode", "-j", "6", "--max-memory", "10M", "--out-dir", path("out")};
  for (int i = 0; i < 6; ++i) {
    arguments.push_back(path("grey" + std::to_string(i) + ".png"));
    if (i > 0) writeFile(arguments.back(), readFile(path("grey0.png")));
  }
  const Outcome outcome = gemimg(arguments);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(listDirectory(path("out")).size(), 6u);
#if !defined(__SANITIZE_ADDRESS__)
  // 9000000 bytes a picture, one at a time; six at once would be 54 MB.
  EXPECT_LT(outcome.peakKiB, 20000) << "KiB at the peak";
#endif
}

TEST_F(EncodeTest, TransparencyIsLaidOverWhite) {
  // RGBA: opaque black, transparent black, half-transparent black, opaque white.
  PngPicture rgba;
  rgba.width = 4;
  rgba.height = 1;
  rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  rgba.rows = {{0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 100, 255, 255, 255, 255}};
  ASSERT_TRUE(writePng(path("rgba.png"), rgba));
  // Over white the half-transparent black is luminance 155: white at 128.
  EXPECT_EQ(throughImg(path("rgba.png")), Bytes{0x80});
  EXPECT_EQ(throughImg(path("rgba.png"), {"--threshold", "160"}), Bytes{0xA0});
  // A palette with tRNS: entry 0 black but transparent.
  PngPicture palette;
  palette.width = 4;
  palette.height = 1;
  palette.colorType = PNG_COLOR_TYPE_PALETTE;
  palette.bitDepth = 8;
  palette.palette = {0, 0, 0, 0, 0, 0, 255, 255, 255};
  palette.transparency = {0, 255};
  palette.rows = {{0, 1, 2, 1}};
  ASSERT_TRUE(writePng(path("trns.png"), palette));
  EXPECT_EQ(throughImg(path("trns.png")), Bytes{0x50});
}

// A grey ramp, a mid grey and a dark grey: what the threshold and the
// error diffusion make of them.
TEST_F(EncodeTest, ThresholdAndDither) {
  writeFile(path("grey.pgm"), concat({'P', '5', '\n', '8', ' ', '3', '\n', '2', '5', '5', '\n'},
                                     {0,   50,  100, 127, 128, 200, 255, 128, 128, 128, 128, 128,
                                      128, 128, 128, 128, 64,  64,  64,  64,  64,  64,  64,  64}));
  struct Case {
    std::vector<std::string> options;
    Bytes rows;
  } cases[] = {
      {{}, {0xF0, 0x00, 0xFF}},
      {{"--threshold", "200"}, {0xF9, 0xFF, 0xFF}},
      {{"--threshold", "0"}, {0x00, 0x00, 0x00}},
      {{"--threshold", "255"}, {0xFD, 0xFF, 0xFF}},
      // Floyd-Steinberg: the first row carries its error forward, a mid grey
      // comes out about half black and a dark grey mostly black.
      {{"--dither"}, {0xE9, 0x54, 0xEF}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    EXPECT_EQ(throughImg(path("grey.pgm"), c.options), c.rows);
  }
}

// A picture of colour or grey is reduced to one plane, and each file so
// reduced gets one note that says how (not under -q); a bilevel picture
// passes through exactly, without a word.
TEST_F(EncodeTest, AReducedPictureGetsOneNote) {
  writeText(path("grey.pgm"), std::string("P5\n2 1\n255\n\x10\xF0", 13));
  writeText(path("colour.ppm"), std::string("P6\n1 1\n255\n\xFF\x00\x00", 14));
  writeText(path("two.pgm"), "P2 2 1 1 0 1");
  writeText(path("rgb.pam"), "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03");
  writeFile(path("bits.pbm"), pbm({"10", "01"}));
  PngPicture png = checkerPng(PNG_COLOR_TYPE_PALETTE, 2);
  ASSERT_TRUE(writePng(path("palette.png"), png));
  png = checkerPng(PNG_COLOR_TYPE_GRAY_ALPHA, 8);
  ASSERT_TRUE(writePng(path("alpha.png"), png));
  png = checkerPng(PNG_COLOR_TYPE_GRAY, 1);
  ASSERT_TRUE(writePng(path("bits.png"), png));
  const struct {
    std::vector<std::string> arguments;
    std::string notes;
  } cases[] = {
      {{path("grey.pgm")}, path("grey.pgm") + ": grey reduced to one plane at threshold 128\n"},
      {{path("colour.ppm"), "--threshold", "60"},
       path("colour.ppm") + ": colour reduced to one plane at threshold 60\n"},
      {{path("rgb.pam"), "--dither"}, path("rgb.pam") + ": colour reduced to one plane by Floyd-Steinberg dithering\n"},
      {{path("palette.png")}, path("palette.png") + ": colour reduced to one plane at threshold 128\n"},
      {{path("alpha.png"), "-o", "-"}, path("alpha.png") + ": grey reduced to one plane at threshold 128\n"},
      {{path("grey.pgm"), "-q"}, ""},
      {{path("bits.pbm")}, ""},
      {{path("bits.png")}, ""},
      {{path("two.pgm")}, ""},
      {{path("grey.pgm"), path("bits.pbm"), path("colour.ppm"), "--out-dir", path("out"), "-j", "1"},
       path("grey.pgm") + ": grey reduced to one plane at threshold 128\n" + path("colour.ppm") +
           ": colour reduced to one plane at threshold 128\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    std::vector<std::string> arguments = {"encode"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    if (c.arguments.size() < 4) arguments.insert(arguments.end(), {"-o", path("out.img")});
    RunOptions options;
    options.stdoutFile = path("standard.img");
    const Outcome outcome = gemimg(arguments, options);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string expected;
    for (size_t at = 0; at < c.notes.size();) {
      const size_t end = c.notes.find('\n', at) + 1;
      expected += "gemimg: " + c.notes.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(outcome.err, expected);
  }
  // A file that fails gets its error alone.
  writeText(path("short.pgm"), "P5\n2 2\n255\n\x10");
  const Outcome failed = gemimg({"encode", path("short.pgm"), "-o", path("short.img")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "gemimg: " + path("short.pgm") + ": truncated: the pixel data ends in row 0 of 2\n");
}

TEST_F(EncodeTest, DitheredGreyKeepsItsDensity) {
  const uint32_t side = 64;
  for (const uint8_t grey : {uint8_t{0}, uint8_t{64}, uint8_t{128}, uint8_t{192}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(grey));
    const std::string head = "P5\n64 64\n255\n";
    Bytes file(head.begin(), head.end());
    file.insert(file.end(), size_t{side} * side, grey);
    writeFile(path("flat.pgm"), file);
    const Bytes bits = throughImg(path("flat.pgm"), {"--dither"});
    size_t black = 0;
    for (const uint8_t byte : bits) black += static_cast<size_t>(__builtin_popcount(byte));
    const double expected = (255.0 - grey) / 255.0 * side * side;
    EXPECT_NEAR(static_cast<double>(black), expected, side * side * 0.02);
  }
}

TEST_F(EncodeTest, StandardInputAndOutput) {
  const Bytes picture = pbm({"110", "011"});
  writeFile(path("in.pbm"), picture);
  ASSERT_EQ(gemimg({"encode", path("in.pbm"), "-o", path("file.img")}).status, 0);
  RunOptions options;
  options.stdinFile = path("in.pbm");
  options.stdoutFile = path("piped.img");
  const Outcome outcome = gemimg({"encode", "-", "-o", "-"}, options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(path("piped.img")), readFile(path("file.img")));
}

}  // namespace
}  // namespace e2e
