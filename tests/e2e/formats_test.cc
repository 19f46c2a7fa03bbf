// SPDX-License-Identifier: MIT
// The pictures beside GEM IMG at their edges: pictures without pixels, PAM,
// the corners of Netpbm's syntax (checked against Netpbm's own reading),
// the pixel size that info and PNG carry, and file names in info's JSON.
#include <zlib.h>

#include <algorithm>
#include <set>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

class FormatsTest : public E2eTest {
 protected:
  // The IMG that gemimg encodes from input with options.
  Bytes encoded(const std::string &input, const std::vector<std::string> &options = {}) {
    std::vector<std::string> arguments = {"encode", input, "-o", path("encoded.img")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const Outcome outcome = gemimg(arguments);
    EXPECT_EQ(outcome.status, 0) << input << ": " << outcome.err;
    return readFile(path("encoded.img"));
  }

  // A Netpbm program run with input on standard input; false when it fails.
  bool netpbm(const std::vector<std::string> &command, const std::string &input, const std::string &output) {
    RunOptions options;
    options.stdinFile = input;
    options.stdoutFile = output;
    return run(command, options).status == 0;
  }

  // gemimg fails with message, writes nothing to standard output and leaves
  // the directory as it was: no output, no temporary.
  void expectRefused(const std::vector<std::string> &arguments, const std::string &message) {
    const std::vector<std::string> before = listDirectory(dir());
    const Outcome outcome = gemimg(arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(message), std::string::npos) << "stderr: " << outcome.err << "expected: " << message;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(listDirectory(dir()), before);
  }
};

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A string literal with the zero bytes in it, without its terminator.
template <size_t N>
std::string raw(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

Bytes bigEndianWords(std::initializer_list<uint32_t> words) {
  Bytes bytes;
  for (const uint32_t word : words) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  return bytes;
}

// A PNG of any announced size, its chunks made here (libpng will not write
// a picture without pixels).
Bytes pngAnnouncing(uint32_t width, uint32_t height) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char *type, const Bytes &data) {
    const Bytes body = concat(Bytes(type, type + 4), data);
    const auto crc = ::crc32(0, body.data(), static_cast<uInt>(body.size()));
    file = concat(concat(concat(file, bigEndianWords({static_cast<uint32_t>(data.size())})), body),
                  bigEndianWords({static_cast<uint32_t>(crc)}));
  };
  chunk("IHDR", concat(bigEndianWords({width, height}), {8, 0, 0, 0, 0}));  // 8-bit grey
  chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return file;
}

// A PAM of the given header fields, samples one or two bytes as maxval asks.
Bytes pam(uint32_t width, uint32_t height, uint32_t depth, uint32_t maxval, const std::string &tupleType,
          const std::vector<uint32_t> &samples) {
  Bytes file =
      bytesOf("P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
              std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tupleType + "\nENDHDR\n");
  for (const uint32_t sample : samples) {
    if (maxval > 255) file.push_back(static_cast<uint8_t>(sample >> 8));
    file.push_back(static_cast<uint8_t>(sample));
  }
  return file;
}

// Samples spread over 0..maxval: both extremes, their neighbours and a
// scatter between.
std::vector<uint32_t> spreadSamples(size_t count, uint32_t maxval, uint32_t seed) {
  std::vector<uint32_t> samples;
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    switch (i % 6) {
      case 0: samples.push_back(0); break;
      case 1: samples.push_back(maxval); break;
      case 2: samples.push_back(maxval / 2); break;
      default: samples.push_back((state >> 8) % (maxval + 1));
    }
  }
  return samples;
}

TEST_F(FormatsTest, PicturesWithoutPixelsAreRefusedBeforeAnyOutput) {
  struct Image {
    Bytes file;
    const char *size;
  } images[] = {
      {concat(imgHeader(5, 0, 1), {0, 0, 0, 0}), "5 x 0"},
      {concat(imgHeader(0, 5, 1), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "0 x 5"},
      {concat(imgHeader(0, 2, 4), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "0 x 2"},
  };
  for (const Image &image : images) {
    writeFile(path("in.img"), image.file);
    const std::string message = "in.img: the picture has no pixels: " + std::string(image.size);
    for (const std::vector<std::string> &output : {std::vector<std::string>{"-o", path("out.pbm")},
                                                   {"-o", path("out.ppm")},
                                                   {"-o", path("out.png")},
                                                   {},
                                                   {"-o", "-"},
                                                   {"-o", "-", "--format", "png"}}) {
      SCOPED_TRACE(testing::Message() << image.size << (output.empty() ? "" : " " + output.back()));
      std::vector<std::string> arguments = {"decode", path("in.img")};
      if (image.file[5] == 4 && !output.empty() && output.back() == path("out.pbm")) continue;
      arguments.insert(arguments.end(), output.begin(), output.end());
      expectRefused(arguments, message);
    }
  }

  struct Picture {
    Bytes file;
    const char *size;
  } pictures[] = {
      {bytesOf("P1\n0 2\n"), "0 x 2"},         {bytesOf("P4\n5 0\n"), "5 x 0"},
      {bytesOf("P4\n0 3\n"), "0 x 3"},         {bytesOf("P2\n0 1\n255\n"), "0 x 1"},
      {bytesOf("P5 3 0 255\n"), "3 x 0"},      {bytesOf("P3\n0 0\n255\n"), "0 x 0"},
      {bytesOf("P6\n0 4\n255\n"), "0 x 4"},    {pam(0, 2, 1, 255, "GRAYSCALE", {}), "0 x 2"},
      {pam(2, 0, 3, 255, "RGB", {}), "2 x 0"}, {pngAnnouncing(0, 3), "0 x 3"},
      {pngAnnouncing(3, 0), "3 x 0"},
  };
  for (const Picture &picture : pictures) {
    SCOPED_TRACE(std::string(picture.file.begin(), picture.file.begin() + 2) + " " + picture.size);
    writeFile(path("in"), picture.file);
    expectRefused({"encode", path("in"), "-o", path("out.img")},
                  "in: the picture has no pixels: " + std::string(picture.size));
    // From a pipe, which cannot be rewound after the size has been looked at.
    RunOptions untemporary;
    untemporary.environment = {{"TMPDIR", "/nonexistent"}};
    const Outcome piped =
        run({"sh", "-c", "cat \"$1\" | \"$0\" encode - -o \"$2\"", GEMIMG_PROGRAM, path("in"), path("out.img")},
            untemporary);
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("standard input: the picture has no pixels: " + std::string(picture.size)),
              std::string::npos)
        << piped.err;
    EXPECT_FALSE(exists(path("out.img")));
  }
}

// Netpbm's pamtopnm is the reference for PAM without alpha, and PNG (made
// by Netpbm's pamtopng) for PAM with alpha: gemimg lays both over white.
TEST_F(FormatsTest, PamIsReadAsNetpbmReadsIt) {
  ASSERT_TRUE(haveProgram("pamtopnm") && haveProgram("pamtopng")) << "Netpbm is needed";
  const uint32_t width = 13, height = 5;
  const size_t pixels = size_t{width} * height;
  struct Case {
    const char *tupleType;
    uint32_t depth, maxval;
  } cases[] = {
      {"BLACKANDWHITE", 1, 1},
      {"GRAYSCALE", 1, 1},
      {"GRAYSCALE", 1, 255},
      {"GRAYSCALE", 1, 1000},
      {"GRAYSCALE", 1, 65535},
      {"RGB", 3, 255},
      {"RGB", 3, 7},
      {"RGB", 3, 65535},
      {"BLACKANDWHITE_ALPHA", 2, 1},
      {"GRAYSCALE_ALPHA", 2, 1},
      {"GRAYSCALE_ALPHA", 2, 255},
      {"GRAYSCALE_ALPHA", 2, 65535},
      {"RGB_ALPHA", 4, 255},
      {"RGB_ALPHA", 4, 65535},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tupleType << " maxval " << c.maxval);
    writeFile(path("in.pam"), pam(width, height, c.depth, c.maxval, c.tupleType,
                                  spreadSamples(pixels * c.depth, c.maxval, c.maxval + c.depth)));
    const bool alpha = std::string(c.tupleType).find("_ALPHA") != std::string::npos;
    const std::string reference = alpha ? path("reference.png") : path("reference.pnm");
    ASSERT_TRUE(netpbm({alpha ? "pamtopng" : "pamtopnm"}, path("in.pam"), reference));
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--threshold", "90"}, {"--dither"}}) {
      SCOPED_TRACE(options.empty() ? "" : options[0]);
      const Bytes ours = encoded(path("in.pam"), options);
      EXPECT_FALSE(ours.empty());
      EXPECT_EQ(ours, encoded(reference, options));
    }
  }
  // What the comparison rests on: black, white; BLACKANDWHITE's 0 is black,
  // and a transparent black is white.
  writeFile(path("in.pam"), pam(4, 1, 2, 1, "BLACKANDWHITE_ALPHA", {0, 1, 1, 1, 0, 0, 0, 1}));
  writeFile(path("in.pbm"), pbm({"1001"}));
  EXPECT_EQ(encoded(path("in.pam")), encoded(path("in.pbm")));
}

// The PAM that Netpbm's pamtopam writes from a PBM, PGM or PPM encodes as
// its source does, and Netpbm's gemtopnm reads the bitmap's pixels back.
TEST_F(FormatsTest, PamFromNetpbmEncodesAsItsSource) {
  ASSERT_TRUE(haveProgram("pamtopam") && haveProgram("gemtopnm")) << "Netpbm is needed";
  const Bytes bitmap = randomPbm(37, 6, 5);
  writeFile(path("in.pbm"), bitmap);
  Bytes grey = bytesOf("P5\n9 4\n255\n");
  Bytes colour = bytesOf("P6\n5 3\n65535\n");
  for (const uint32_t sample : spreadSamples(36, 255, 1)) grey.push_back(static_cast<uint8_t>(sample));
  for (const uint32_t sample : spreadSamples(45, 65535, 2)) {
    colour.insert(colour.end(), {static_cast<uint8_t>(sample >> 8), static_cast<uint8_t>(sample)});
  }
  writeFile(path("in.pgm"), grey);
  writeFile(path("in.ppm"), colour);
  for (const char *name : {"in.pbm", "in.pgm", "in.ppm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(netpbm({"pamtopam"}, path(name), path("in.pam")));
    EXPECT_EQ(encoded(path("in.pam")), encoded(path(name)));
  }
  ASSERT_TRUE(netpbm({"pamtopam"}, path("in.pbm"), path("in.pam")));
  ASSERT_EQ(gemimg({"encode", path("in.pam"), "-o", path("bitmap.img")}).status, 0);
  const Outcome theirs = run({"gemtopnm", path("bitmap.img")});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(parsePnm(bytesOf(theirs.out)).data, parsePnm(bitmap).data);
}

TEST_F(FormatsTest, PamHeaderFieldsAreCheckedOneByOne) {
  const std::string types = "encode reads BLACKANDWHITE, GRAYSCALE and RGB, each with or without _ALPHA";
  const std::string end = "TUPLTYPE GRAYSCALE\nENDHDR\n";
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE GRAYSCALE\n", "the PAM header ends before its ENDHDR line"},
      {"P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n" + end, "the PAM header has no WIDTH line"},
      {"P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\n" + end, "the PAM header has no HEIGHT line"},
      {"P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\n" + end, "the PAM header has no DEPTH line"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\n" + end, "the PAM header has no MAXVAL line"},
      {"P7\nWIDTH 2x\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n" + end, "the PAM header's WIDTH is not a number: '2x'"},
      {"P7\nWIDTH 1\nHEIGHT\nDEPTH 1\nMAXVAL 255\n" + end, "the PAM header's HEIGHT is not a number: ''"},
      {"P7\nWIDTH 1\nHEIGHT -1\nDEPTH 1\nMAXVAL 255\n" + end, "the PAM header's HEIGHT is not a number: '-1'"},
      {"P7\nWIDTH 12345678901\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n" + end, "the PAM header's WIDTH is too large"},
      {"P7\nWIDTH 70000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n" + end, "70000 x 1 pixels is too large for a GEM IMG file"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\n" + end, "the PAM header's DEPTH is 0"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\n" + end, "maxval 0 is outside 1-65535"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\n" + end, "maxval 65536 is outside 1-65535"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "the PAM header has no TUPLTYPE; " + types},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE  \nENDHDR\n",
       "the PAM header's TUPLTYPE line names no tuple type"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "TUPLTYPE CMYK is not read; " + types},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE _ALPHA\nENDHDR\n", "TUPLTYPE _ALPHA is not read"},
      // TUPLTYPE lines add up, as Netpbm reads them: the last is not the type.
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nTUPLTYPE GRAYSCALE\nENDHDR\n\x80",
       "TUPLTYPE CMYK GRAYSCALE is not read; " + types},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nTUPLTYPE GRAYSCALE\nENDHDR\n\x80",
       "TUPLTYPE GRAYSCALE GRAYSCALE is not read; " + types},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
       "DEPTH 1 does not fit TUPLTYPE RGB, which has 3 samples a pixel"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
       "DEPTH 1 does not fit TUPLTYPE GRAYSCALE_ALPHA, which has 2 samples a pixel"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n" + end,
       "DEPTH 3 does not fit TUPLTYPE GRAYSCALE, which has 1 sample a pixel"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
       "TUPLTYPE BLACKANDWHITE needs MAXVAL 1, not 255"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nFOO 3\n" + end, "unknown PAM header line 'FOO'"},
      {"P7\n# " + std::string(300, 'x') + "\n", "a PAM header line longer than 255 characters"},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 100\n" + end + "\x05\xC8",
       "sample value 200 in row 0 exceeds the maxval 100"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n" + end + "\x05\x06\x07",
       "truncated: the pixel data ends in row 1 of 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    writeText(path("in"), c.file);
    expectRefused({"encode", path("in"), "-o", path("out.img")}, "in: " + c.message);
  }
}

// The header's lines as Netpbm takes them: comments, blank lines, spaces
// around keywords and values, a field given twice (the last counts).
TEST_F(FormatsTest, PamHeaderLayoutIsFree) {
  ASSERT_TRUE(haveProgram("pamtopnm")) << "Netpbm is needed";
  writeText(path("in.pam"),
            "P7\n# made by hand\n\n  WIDTH   9  \nWIDTH 3\nHEIGHT 2\n\tDEPTH 1\n"
            "MAXVAL 255\n#\nTUPLTYPE GRAYSCALE\nENDHDR\n" +
                raw("\x00\x80\xFF\x10\x7F\xEE"));
  ASSERT_TRUE(netpbm({"pamtopnm"}, path("in.pam"), path("reference.pgm")));
  EXPECT_EQ(encoded(path("in.pam")), encoded(path("reference.pgm")));
}

// Plain PBM, PGM and PPM may have comments anywhere between samples, and
// Netpbm ends a comment at a carriage return as at a newline; the raw
// formats' header ends at the one character after its last number,
// whatever that is. Each file is read as Netpbm's pnmtopnm reads it.
TEST_F(FormatsTest, NetpbmSyntaxIsReadAsNetpbmReadsIt) {
  ASSERT_TRUE(haveProgram("pnmtopnm")) << "Netpbm is needed";
  const std::string cases[] = {
      "P1\n5 3\n1#between bits\n0 1\n# a line of its own\n0 1 0 1#x\r1 0 0#y\n0 1 1 0 1\n",
      "P1\n4 2\n10#no space around it\n10\n0101\n",
      "P1\r#ended by a carriage return\r4 1\r#again\r1001\r",
      "P2\n3 2\n255\n0#c\n128 255\n# c\n7#c\r200\r90\n",
      "P2\r#cr\r2 1\r#cr\r255\r0 255\r",
      "P3\n2 1\n255\n0 0#c\n0 255#c\r255 255\n",
      raw("P5\r#cr\r4 1\r255\r\x00\x40\x80\xC0"),
      raw("P5\n4 1\n255\x80\x00\x40\x80\xC0"),
      raw("P5\n4 1\n255#comment\n\x00\x40\x80\xC0"),
      raw("P5\n4 1\n255#comment\r\x00\x40\x80\xC0"),
      raw("P4\n8 1\x80\x41"),
      raw("P4\n8 1#c\n\x41"),
      raw("P6 1 1 255#x\r\x10\x20\x30"),
  };
  for (const std::string &file : cases) {
    SCOPED_TRACE(file);
    writeText(path("in.pnm"), file);
    ASSERT_TRUE(netpbm({"pnmtopnm"}, path("in.pnm"), path("reference.pnm")));
    EXPECT_EQ(encoded(path("in.pnm")), encoded(path("reference.pnm")));
  }
  // A raster one byte short once the header has taken its end: Netpbm
  // refuses it, and so does gemimg.
  writeText(path("in.pnm"), raw("P5\n2 1\n255\x80\x40"));
  EXPECT_FALSE(netpbm({"pnmtopnm"}, path("in.pnm"), path("reference.pnm")));
  expectRefused({"encode", path("in.pnm"), "-o", path("out.img")},
                "in.pnm: truncated: the pixel data ends in row 0 of 1");
}

// A sample of maxval M is m * 255 / M rounded to the nearest level, as
// Netpbm's pamdepth makes it: each picture thresholded at every level it
// holds, and the one above, gives what its pamdepth 255 copy gives.
TEST_F(FormatsTest, SamplesAreScaledToTheNearestLevel) {
  ASSERT_TRUE(haveProgram("pamdepth")) << "Netpbm is needed";
  for (const uint32_t maxval : {255u, 256u, 1000u, 65535u}) {
    SCOPED_TRACE(maxval);
    std::vector<uint32_t> samples = spreadSamples(40, maxval, maxval);
    for (const uint32_t edge : {1u, 127u, 128u, 129u, 32767u, 32895u, 32896u, maxval - 1}) {
      if (edge <= maxval) samples.push_back(edge);
    }
    const uint32_t width = static_cast<uint32_t>(samples.size());
    Bytes file = bytesOf("P5\n" + std::to_string(width) + " 1\n" + std::to_string(maxval) + "\n");
    for (const uint32_t sample : samples) {
      if (maxval > 255) file.push_back(static_cast<uint8_t>(sample >> 8));
      file.push_back(static_cast<uint8_t>(sample));
    }
    writeFile(path("in.pgm"), file);
    ASSERT_TRUE(netpbm({"pamdepth", "255"}, path("in.pgm"), path("reference.pgm")));
    std::set<uint32_t> thresholds;
    for (const uint8_t level : parsePnm(readFile(path("reference.pgm"))).data) {
      thresholds.insert(level);
      thresholds.insert(std::min(level + 1u, 255u));
    }
    for (const uint32_t threshold : thresholds) {
      SCOPED_TRACE(threshold);
      const std::vector<std::string> options = {"--threshold", std::to_string(threshold)};
      EXPECT_EQ(encoded(path("in.pgm"), options), encoded(path("reference.pgm"), options));
    }
  }
  // Where rounding and cutting part: 128 of 256 is level 127.5, and 32895
  // of 65535 is 127.996; both are 128, so white at a threshold of 128.
  writeText(path("half.pgm"), raw("P5\n2 1\n256\n\x00\x80\x00\x7F"));
  writeText(path("near.pgm"), raw("P5\n2 1\n65535\n\x80\x7F\x7F\xFF"));
  writeFile(path("white-black.pbm"), pbm({"01"}));
  for (const char *name : {"half.pgm", "near.pgm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(encoded(path(name), {"--threshold", "128"}), encoded(path("white-black.pbm")));
  }
}

// Grey of two levels is a bitmap: it passes through whatever the threshold,
// and dithering has nothing to spread.
TEST_F(FormatsTest, TwoLevelGreyPassesThroughUnderAnyReduction) {
  writeFile(path("expected.pbm"), pbm({"1010", "0110"}));
  const Bytes expected = encoded(path("expected.pbm"));
  writeText(path("plain.pgm"), "P2\n4 2\n1\n0 1 0 1\n1 0 0 1\n");
  writeText(path("raw.pgm"), raw("P5\n4 2\n1\n\x00\x01\x00\x01\x01\x00\x00\x01"));
  writeFile(path("grey.pam"), pam(4, 2, 1, 1, "GRAYSCALE", {0, 1, 0, 1, 1, 0, 0, 1}));
  writeFile(path("bw.pam"), pam(4, 2, 1, 1, "BLACKANDWHITE", {0, 1, 0, 1, 1, 0, 0, 1}));
  writeFile(path("alpha.pam"), pam(4, 2, 2, 1, "GRAYSCALE_ALPHA", {0, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
  for (const char *name : {"plain.pgm", "raw.pgm", "grey.pam", "bw.pam", "alpha.pam"}) {
    for (const std::vector<std::string> &options : {std::vector<std::string>{"--threshold", "0"},
                                                    {"--threshold", "1"},
                                                    {"--threshold", "60"},
                                                    {"--threshold", "255"},
                                                    {"--dither"}}) {
      SCOPED_TRACE(testing::Message() << name << " " << options.back());
      EXPECT_EQ(encoded(path(name), options), expected);
    }
  }
}

// The chunk of a PNG file with that type; empty when it has none.
Bytes pngChunk(const Bytes &file, const char *type) {
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length =
        uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (std::equal(type, type + 4, file.begin() + static_cast<std::ptrdiff_t>(at + 4))) {
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + 8 + length)));
    }
    at += 12 + length;
  }
  return {};
}

TEST_F(FormatsTest, PixelSizeIsShownAndWrittenToPng) {
  struct Case {
    uint16_t width, height;
    std::string text;
    Bytes pHYs;  // empty: none
  } cases[] = {
      {85, 85, "pixel 85 x 85 microns (299 x 299 dpi)", concat(bigEndianWords({11765, 11765}), {1})},
      {254, 127, "pixel 254 x 127 microns (100 x 200 dpi)", concat(bigEndianWords({3937, 7874}), {1})},
      {42, 65535, "pixel 42 x 65535 microns (605 x 0 dpi)", concat(bigEndianWords({23810, 15}), {1})},
      {1, 3, "pixel 1 x 3 microns (25400 x 8467 dpi)", concat(bigEndianWords({1000000, 333333}), {1})},
      {0, 85, "pixel size not given", {}},
      {85, 0, "pixel size not given", {}},
  };
  for (const uint8_t planes : {uint8_t{1}, uint8_t{4}}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << planes << " planes, " << c.text);
      Bytes file = concat(imgHeader(8, 1, planes), Bytes(planes, 0x81));
      file[8] = static_cast<uint8_t>(c.width >> 8);
      file[9] = static_cast<uint8_t>(c.width);
      file[10] = static_cast<uint8_t>(c.height >> 8);
      file[11] = static_cast<uint8_t>(c.height);
      file.insert(file.end(), 4, 0);  // the probe reads 20 bytes
      writeFile(path("in.img"), file);
      const Outcome info = gemimg({"info", path("in.img")});
      EXPECT_EQ(info.status, 0) << info.err;
      EXPECT_NE(info.out.find(", " + c.text + "\n"), std::string::npos) << info.out;
      const Outcome json = gemimg({"info", "--json", path("in.img")});
      EXPECT_NE(json.out.find("\"pixelWidthMicrons\": " + std::to_string(c.width) +
                              ", \"pixelHeightMicrons\": " + std::to_string(c.height) + "}"),
                std::string::npos)
          << json.out;
      const Outcome decoded = gemimg({"decode", path("in.img"), "-o", path("out.png")});
      ASSERT_EQ(decoded.status, 0) << decoded.err;
      EXPECT_EQ(pngChunk(readFile(path("out.png")), "pHYs"), c.pHYs);
    }
  }
}

// Every line is valid JSON and valid UTF-8 (read strictly here): every
// control character escaped, each byte outside a well-formed UTF-8
// sequence (its longest valid start counted as one; overlong forms and
// surrogates are not well-formed) as U+FFFD, the reading of Python's
// decode(errors="replace"), which checks it here.
TEST_F(FormatsTest, JsonNamesAreValidWhateverTheirBytes) {
  ASSERT_TRUE(haveProgram("python3")) << "python3 checks the JSON";
  const std::string names[] = {
      "plain.img",
      "quote\"back\\slash.img",
      // Two literals, so that the c is not read as a hex digit of \x01.
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
      "tab\tand\x01"
      "control\x7f.img",
      "new\nline.img",
      "caf\xC3\xA9.img",
      "euro\xE2\x82\xAC.img",
      "smile\xF0\x9F\x98\x80.img",
      "latin1-\xE9t\xE9.img",
      "lone\xFF\xFE.img",
      "cut\xE2\x82.img",
      "cut-four\xF0\x9F\x98.img",
      "overlong\xC0\xAF.img",
      "overlong\xE0\x80\xAF.img",
      "surrogate\xED\xA0\x80.img",
      "past\xF4\x90\x80\x80.img",
      "stray\x80\xBF.img",
      "overlong-four\xF0\x80\x80\x80.img",
      "overlong-nul\xC0\x80.img",
      "surrogate-low\xED\xBF\xBF.img",
      "surrogate-pair\xED\xA0\xBD\xED\xB8\x80.img",
      // Every control character that a name can hold.
      std::string("controls\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14") +
          "\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F.img",
      "c1\xC2\x80\xC2\x9B.img",
  };
  writeFile(path("picture"), concat(imgHeader(8, 1, 1), {0x81, 0, 0, 0, 0}));
  std::vector<std::string> arguments = {"info", "--json"};
  for (const std::string &name : names) {
    writeFile(path(name), readFile(path("picture")));
    arguments.push_back(path(name));
  }
  arguments.push_back(path("missing\xFF.img"));  // an error line, named the same way
  arguments.push_back(path("missing\x01\x1B\xF0\x80\x80\x80.img"));
  RunOptions options;
  options.stdoutFile = path("info.json");
  EXPECT_EQ(gemimg(arguments, options).status, 1);
  const std::string check =
      "import json, os, sys\n"
      "lines = open(sys.argv[1], encoding='utf-8').read().splitlines()\n"
      "names = sys.argv[2:]\n"
      "assert len(lines) == len(names), lines\n"
      "for line, name in zip(lines, names):\n"
      "    got = json.loads(line)['file']\n"
      "    want = os.fsencode(name).decode('utf-8', 'replace')\n"
      "    assert got == want, (got, want)\n";
  std::vector<std::string> command = {"python3", "-c", check, path("info.json")};
  command.insert(command.end(), arguments.begin() + 2, arguments.end());
  const Outcome checked = run(command);
  EXPECT_EQ(checked.status, 0) << checked.err;
}

// A file's name may hold what a message puts between the name and the
// reason: the JSON error is the reason alone, whatever the name.
TEST_F(FormatsTest, JsonErrorsKeepTheReasonApartFromTheName) {
  writeText(path("a: b.img"), "not a picture: at all\n");
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {path("a: b.img"), "not a GEM IMG file"},
      {path("no: such.img"), "cannot open: No such file or directory"},
      {path("x.img: "), "cannot open: No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = gemimg({"info", "--json", c.name});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "{\"file\": \"" + c.name + "\", \"error\": \"" + c.error + "\"}\n");
    EXPECT_EQ(outcome.err, "gemimg: " + c.name + ": " + c.error + "\n");
  }
}

}  // namespace
}  // namespace e2e
