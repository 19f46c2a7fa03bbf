// SPDX-License-Identifier: MIT
// gemimg decode and info on hand-made GEM IMG files and on the samples.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/png_fixture.h"

namespace e2e {
namespace {

// The sixteen colours as the module delivers them, red, green, blue.
const uint8_t kPalette[16][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                 {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                                 {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                                 {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};

// Width 13: every plane row padded to 2 bytes. Row 0 holds the colours
// 0..12, rows 1 and 2 (one line behind a vertical replication record)
// the colours 15 down to 3.
constexpr uint32_t kWidth = 13;
uint8_t colourAt(uint32_t x, uint32_t y) { return static_cast<uint8_t>(y == 0 ? x : 15 - x); }

Bytes fourPlaneLine(uint32_t y) {
  Bytes planes(8, 0);
  for (int p = 0; p < 4; ++p) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      if ((colourAt(x, y) >> p) & 1) planes[2 * p + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  Bytes record = {0x80, 8};
  return concat(record, planes);
}

Bytes sixteenColourFile() {
  Bytes file = imgHeader(kWidth, 3, 4);
  file = concat(file, fourPlaneLine(0));
  file = concat(file, {0x00, 0x00, 0xFF, 0x02});
  return concat(file, fourPlaneLine(1));
}

class DecodeTest : public E2eTest {};

TEST_F(DecodeTest, SixteenColoursBecomeAFourBitPalettePng) {
  writeFile(path("colours.img"), sixteenColourFile());
  const Outcome outcome = gemimg({"decode", path("colours.img")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  PngPicture png;
  ASSERT_TRUE(readPng(path("colours.png"), png));
  EXPECT_EQ(png.width, kWidth);
  EXPECT_EQ(png.height, 3u);
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png.bitDepth, 4);
  ASSERT_EQ(png.palette.size(), 48u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(png.palette[size_t{3} * i], kPalette[i][0]);
    EXPECT_EQ(png.palette[3 * i + 1], kPalette[i][1]);
    EXPECT_EQ(png.palette[3 * i + 2], kPalette[i][2]);
  }
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      const uint8_t pair = png.rows[y][x / 2];
      EXPECT_EQ(x % 2 == 0 ? pair >> 4 : pair & 0x0F, colourAt(x, y == 0 ? 0 : 1));
    }
  }
}

TEST_F(DecodeTest, SixteenColoursBecomeAPpmOfThePalette) {
  writeFile(path("colours.img"), sixteenColourFile());
  const Outcome outcome = gemimg({"decode", path("colours.img"), "-o", path("colours.ppm")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Pnm ppm = parsePnm(readFile(path("colours.ppm")));
  EXPECT_EQ(ppm.format, '6');
  EXPECT_EQ(ppm.width, kWidth);
  EXPECT_EQ(ppm.height, 3u);
  EXPECT_EQ(ppm.maxval, 255u);
  ASSERT_EQ(ppm.data.size(), kWidth * 3 * 3);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t *rgb = &ppm.data[(size_t{y} * kWidth + x) * 3];
      const uint8_t colour = colourAt(x, y == 0 ? 0 : 1);
      EXPECT_EQ(Bytes(rgb, rgb + 3), Bytes(kPalette[colour], kPalette[colour] + 3)) << x << "," << y;
    }
  }
}

// A sixteen-colour picture of the given width, two rows of colours that
// follow no pattern, as literal runs of at most 255 bytes.
uint8_t scatteredColour(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 7 + y * 5 + x * x / 3) % 16); }

Bytes scatteredColourFile(uint32_t width, uint32_t height = 2, uint8_t planes = 4) {
  const uint32_t planeBytes = (width + 7) / 8;
  Bytes file = imgHeader(width, height, planes);
  for (uint32_t y = 0; y < height; ++y) {
    Bytes line(size_t{planes} * planeBytes, 0);
    for (uint32_t p = 0; p < planes; ++p) {
      for (uint32_t x = 0; x < width; ++x) {
        if ((scatteredColour(x, y) >> p) & 1) line[p * planeBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    for (size_t start = 0; start < line.size(); start += 255) {
      const size_t count = std::min<size_t>(255, line.size() - start);
      file.push_back(0x80);
      file.push_back(static_cast<uint8_t>(count));
      file.insert(file.end(), line.begin() + static_cast<std::ptrdiff_t>(start),
                  line.begin() + static_cast<std::ptrdiff_t>(start + count));
    }
  }
  return file;
}

// The PPM writer expands whole blocks of pixels at once where the processor
// allows and the rest of a row a pair at a time; every width, odd and even,
// below, at and past a block's end, gives each pixel its palette colour.
TEST_F(DecodeTest, SixteenColourPpmOfEveryWidthHasEachPixelsColour) {
  std::vector<uint32_t> widths;
  for (uint32_t width = 1; width <= 200; ++width) widths.push_back(width);
  for (const uint32_t width : {255u, 256u, 257u, 1023u, 1024u, 4000u, 4001u}) widths.push_back(width);
  for (const uint32_t width : widths) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    writeFile(path("colours.img"), scatteredColourFile(width));
    const Outcome outcome = gemimg({"decode", path("colours.img"), "-o", path("colours.ppm")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Pnm ppm = parsePnm(readFile(path("colours.ppm")));
    ASSERT_EQ(ppm.width, width);
    ASSERT_EQ(ppm.height, 2u);
    ASSERT_EQ(ppm.data.size(), size_t{width} * 2 * 3);
    Bytes expected;
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t *rgb = kPalette[scatteredColour(x, y)];
        expected.insert(expected.end(), rgb, rgb + 3);
      }
    }
    EXPECT_EQ(ppm.data, expected);
  }
}

// What gemimg writes for scatteredColourFile(width, height, planes): PBM
// (set bits, which are black, as 1) or PPM.
// format: "pbm", "pgm" (one plane) or "ppm".
Bytes scatteredPnm(uint32_t width, uint32_t height, uint8_t planes, const std::string &format) {
  const bool bitmap = format == "pbm";
  const std::string header = (bitmap            ? "P4\n"
                              : format == "pgm" ? "P5\n"
                                                : "P6\n") +
                             std::to_string(width) + " " + std::to_string(height) + (bitmap ? "\n" : "\n255\n");
  Bytes file(header.begin(), header.end());
  for (uint32_t y = 0; y < height; ++y) {
    Bytes row(bitmap ? (width + 7) / 8 : 0, 0);
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t colour = scatteredColour(x, y) & (planes == 1 ? 1 : 15);
      if (bitmap) {
        if (colour != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else if (format == "pgm") {
        row.push_back(colour != 0 ? 0 : 255);
      } else {
        const uint8_t *rgb = planes == 1 ? kPalette[colour == 0 ? 0 : 15] : kPalette[colour];
        row.insert(row.end(), rgb, rgb + 3);
      }
    }
    file.insert(file.end(), row.begin(), row.end());
  }
  return file;
}

// A large PNM goes out in pieces that end where the file's offset is a
// multiple of 256 KiB, the rest of the row that crosses a piece's end
// starting the next piece, and room for the file is asked for beforehand.
// Every row lands where it belongs, whether a piece ends inside a row or
// between two, and when standard output starts partway into a file or
// appends to one.
TEST_F(DecodeTest, ALargePnmIsWrittenWholeInPieces) {
  struct Case {
    uint32_t width, height;
    uint8_t planes;
    const char *format;
  } cases[] = {
      {1016, 200, 4, "ppm"},                         // 16 header bytes and 86 rows of 3048 fill the first piece exactly
      {4001, 100, 4, "ppm"}, {7384, 300, 1, "pbm"},  // 12 header bytes and 284 rows of 923 fill it exactly
      {7384, 30, 1, "ppm"},  {65535, 9, 1, "pgm"},  {1001, 300, 1, "pgm"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " to " << c.format);
    writeFile(path("big.img"), scatteredColourFile(c.width, c.height, c.planes));
    const Bytes expected = scatteredPnm(c.width, c.height, c.planes, c.format);
    const Outcome toFile = gemimg({"decode", path("big.img"), "-o", path("big.pnm"), "--format", c.format});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_TRUE(readFile(path("big.pnm")) == expected);
    // Standard output already 1001 bytes into its file.
    RunOptions options;
    options.stdoutFile = path("after.pnm");
    const Outcome after = run({"sh", "-c", "head -c 1001 /dev/zero && exec \"$0\" \"$@\"", GEMIMG_PROGRAM, "decode",
                               path("big.img"), "-o", "-", "--format", c.format},
                              options);
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_TRUE(readFile(path("after.pnm")) == concat(Bytes(1001, 0), expected));
    // Appended to a file of 1001 bytes, through a descriptor whose offset
    // says 0 until the first write.
    writeFile(path("appended.pnm"), Bytes(1001, 7));
    RunOptions appending;
    appending.environment = {{"APPEND_TO", path("appended.pnm")}};
    const Outcome appended = run({"sh", "-c", "exec \"$0\" \"$@\" >> \"$APPEND_TO\"", GEMIMG_PROGRAM, "decode",
                                  path("big.img"), "-o", "-", "--format", c.format},
                                 appending);
    ASSERT_EQ(appended.status, 0) << appended.err;
    EXPECT_TRUE(readFile(path("appended.pnm")) == concat(Bytes(1001, 7), expected));
  }
}

// A large picture's PNG image data is compressed in pieces, on as many
// threads as the cores allow: every pixel arrives, libpng accepts the
// joined stream (its chunk CRCs and its Adler-32), and the file is the same
// on one core as on many and in a batch that shares them.
TEST_F(DecodeTest, ALargePngIsTheSameFileOnOneCoreAndOnMany) {
  ASSERT_TRUE(haveProgram("taskset")) << "util-linux's taskset runs gemimg on one core";
  struct Case {
    uint32_t width, height;
    uint8_t planes;
  } cases[] = {
      {2000, 3300, 4},  // rows of 1001 bytes with their filter byte: sixteen pieces
      {2001, 1500, 4},  // sixteen, the last row's last pixel alone in its byte
      {8003, 1100, 1},  // sixteen, the rows' last bits past the width
      {4100, 2100, 4},  // 4.3 MB: pieces of 256 KiB, seventeen
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << int{c.planes} << " planes");
    writeFile(path("big.img"), scatteredColourFile(c.width, c.height, c.planes));
    writeFile(path("copy.img"), readFile(path("big.img")));
    const Outcome many = gemimg({"decode", path("big.img"), "-o", path("many.png")});
    ASSERT_EQ(many.status, 0) << many.err;
    PngPicture png;
    ASSERT_TRUE(readPng(path("many.png"), png));
    ASSERT_EQ(png.rows.size(), c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint8_t colour = scatteredColour(x, y) & (c.planes == 1 ? 1 : 15);
        const uint8_t stored = c.planes == 1 ? (png.rows[y][x / 8] >> (7 - x % 8)) & 1
                                             : (x % 2 == 0 ? png.rows[y][x / 2] >> 4 : png.rows[y][x / 2] & 0x0F);
        // One plane: grey 1 is white, where the module's bit is clear.
        const uint8_t expected = c.planes == 1 ? (colour == 0 ? 1 : 0) : colour;
        if (stored != expected) FAIL() << "pixel " << x << ", " << y << " is " << int{stored};
      }
    }
    const Outcome one = run({"taskset", "-c", "0", GEMIMG_PROGRAM, "decode", path("big.img"), "-o", path("one.png")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(readFile(path("one.png")) == readFile(path("many.png")));
    // Each case's outputs replace the last case's.
#if !defined(__SANITIZE_ADDRESS__)
    // Under a limit of address space that the conversion on one thread fits
    // in, as it did before it had threads.
    const Outcome limited = run({"sh", "-c", "ulimit -v 60000 && exec \"$0\" \"$@\"", GEMIMG_PROGRAM, "decode",
                                 path("big.img"), "-o", path("limited.png"), "--force"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_TRUE(readFile(path("limited.png")) == readFile(path("many.png")));
#endif
    const Outcome batch =
        gemimg({"decode", path("big.img"), path("copy.img"), "--out-dir", path("batch"), "-j", "2", "--force"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(readFile(path("batch/big.png")) == readFile(path("many.png")));
    EXPECT_TRUE(readFile(path("batch/copy.png")) == readFile(path("many.png")));
  }
  // A write that fails part of the way is the conversion's failure.
  if (::access("/dev/full", W_OK) == 0) {
    RunOptions full;
    full.stdoutFile = "/dev/full";
    const Outcome outcome = gemimg({"decode", path("big.img"), "-o", "-", "--format", "png"}, full);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("cannot write standard output: No space left on device"), std::string::npos)
        << outcome.err;
  }
}

// Standard output that is a pipe is widened to 1 MiB for a picture of more
// than the pipe's 64 KiB, so that gemimg and its reader take turns less
// often; for a small picture the pipe stays as it was.
TEST_F(DecodeTest, APipeForALargePictureIsWidened) {
  struct Case {
    uint32_t width, height;
    int pipeBytes;
  } cases[] = {{16, 2, 64 * 1024}, {8000, 1100, 1024 * 1024}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    writeFile(path("in.img"), scatteredColourFile(c.width, c.height, 1));
    ::unlink(path("pipe").c_str());
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // A writer of the test's own keeps the reader from seeing the end
    // before gemimg has opened the pipe.
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int keeper = ::open(path("pipe").c_str(), O_WRONLY);
    ASSERT_GE(keeper, 0);
    ::fcntl(reader, F_SETFL, 0);
    size_t received = 0;
    std::thread drain([&] {
      char buffer[65536];
      for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) != 0;) {
        if (got > 0) received += static_cast<size_t>(got);
      }
    });
    RunOptions options;
    options.stdoutFile = path("pipe");
    const Outcome outcome = gemimg({"decode", path("in.img"), "-o", "-", "--format", "pbm"}, options);
    ::close(keeper);
    drain.join();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(received, scatteredPnm(c.width, c.height, 1, "pbm").size());
    EXPECT_EQ(::fcntl(reader, F_GETPIPE_SZ), c.pipeBytes);
    ::close(reader);
  }
}

// Rows 10110011 1 and 0...0 1: set bits are black.
Bytes onePlaneFile() { return concat(imgHeader(9, 2, 1), {0x80, 0x02, 0xB3, 0x80, 0x80, 0x02, 0x00, 0x80}); }

TEST_F(DecodeTest, OnePlaneBecomesOneBitGreyPngWithBlackWhereTheBitIsSet) {
  writeFile(path("mono.img"), onePlaneFile());
  ASSERT_EQ(gemimg({"decode", path("mono.img"), "-o", path("mono.png")}).status, 0);
  PngPicture png;
  ASSERT_TRUE(readPng(path("mono.png"), png));
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(png.bitDepth, 1);
  // Grey 1 is white. (libpng leaves the bits past the width of a row it
  // reads undefined, so only the pixel's bit of the last byte counts.)
  ASSERT_EQ(png.rows.size(), 2u);
  EXPECT_EQ(png.rows[0][0], 0x4C);
  EXPECT_EQ(png.rows[0][1] & 0x80, 0x00);
  EXPECT_EQ(png.rows[1][0], 0xFF);
  EXPECT_EQ(png.rows[1][1] & 0x80, 0x00);
}

TEST_F(DecodeTest, OnePlaneFormatsByNameAndByOption) {
  writeFile(path("mono.img"), onePlaneFile());
  const Bytes expectedPbm = pbm({"101100111", "000000001"});
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"-o", path("a.pbm")}, path("a.pbm")},
      {{"-o", path("b.PNM")}, path("b.PNM")},
      {{"-o", path("c.out"), "--format", "pbm"}, path("c.out")},
      {{"--format", "pnm"}, path("mono.pbm")},
      {{"-o", path("d.pbm"), "--sync"}, path("d.pbm")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> arguments = {"decode", path("mono.img")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = gemimg(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFile(c.output), expectedPbm);
  }
  // A one-plane picture as PPM: black and white pixels.
  ASSERT_EQ(gemimg({"decode", path("mono.img"), "-o", path("mono.ppm")}).status, 0);
  const Pnm ppm = parsePnm(readFile(path("mono.ppm")));
  ASSERT_EQ(ppm.data.size(), 9u * 2 * 3);
  EXPECT_EQ(ppm.data[0], 0);
  EXPECT_EQ(ppm.data[3], 255);
}

// A one-plane picture as PGM when asked, by name or by option: black 0 and
// white 255, as Netpbm's pamdepth makes a PBM grey. A sixteen-colour one
// is refused, as for PBM.
TEST_F(DecodeTest, OnePlaneBecomesPgmWhenAsked) {
  writeFile(path("mono.img"), onePlaneFile());
  const std::string header = "P5\n9 2\n255\n";
  Bytes expected(header.begin(), header.end());
  for (const char *row : {"101100111", "000000001"}) {
    for (const char *pixel = row; *pixel != '\0'; ++pixel) expected.push_back(*pixel == '1' ? 0 : 255);
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"-o", path("a.pgm")}, path("a.pgm")},
      {{"-o", path("b.PGM")}, path("b.PGM")},
      {{"-o", path("c.out"), "--format", "pgm"}, path("c.out")},
      {{"--format", "pgm"}, path("mono.pgm")},
      {{"--format=pgm", "--out-dir", path("grey")}, path("grey/mono.pgm")},
      {{"-o", "-", "--format", "pgm"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> arguments = {"decode", path("mono.img")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = gemimg(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(c.output.empty() ? Bytes(outcome.out.begin(), outcome.out.end()) : readFile(c.output), expected);
  }
  // Netpbm makes the same file of the sample's PBM.
  ASSERT_TRUE(haveProgram("pamdepth")) << "Netpbm (Debian package netpbm) is needed";
  const std::string sample = std::string(GEMIMG_SAMPLES) + "/desktop.img";
  ASSERT_EQ(gemimg({"decode", sample, "-o", path("desktop.pbm")}).status, 0);
  ASSERT_EQ(gemimg({"decode", sample, "-o", path("desktop.pgm")}).status, 0);
  const Outcome theirs = run({"pamdepth", "255", path("desktop.pbm")});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_TRUE(Bytes(theirs.out.begin(), theirs.out.end()) == readFile(path("desktop.pgm")));
  // Sixteen colours have no PGM.
  const std::string colours = std::string(GEMIMG_SAMPLES) + "/colours.img";
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{"-o", path("colours.pgm")}, {"--format", "pgm", "-o", "-"}}) {
    SCOPED_TRACE(arguments[1]);
    std::vector<std::string> command = {"decode", colours};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Outcome refused = gemimg(command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("a sixteen-colour picture cannot be written as PGM; use ppm or png"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(exists(path("colours.pgm")));
  }
}

TEST_F(DecodeTest, StandardInputToStandardOutput) {
  writeFile(path("mono.img"), onePlaneFile());
  RunOptions options;
  options.stdinFile = path("mono.img");
  const Outcome outcome = gemimg({"decode", "-"}, options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Bytes expected = pbm({"101100111", "000000001"});
  EXPECT_EQ(Bytes(outcome.out.begin(), outcome.out.end()), expected);
  const Outcome named = gemimg({"decode", path("mono.img"), "-o", "-"});
  EXPECT_EQ(Bytes(named.out.begin(), named.out.end()), expected);
}

// A named pipe can be read once only; the module reads it as it comes.
TEST_F(DecodeTest, ANamedPipeAsInput) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  std::thread writer([&] { writeFile(path("pipe"), onePlaneFile()); });
  const Outcome outcome = gemimg({"decode", path("pipe"), "-o", path("piped.pbm")});
  writer.join();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(path("piped.pbm")), pbm({"101100111", "000000001"}));
}

TEST_F(DecodeTest, InfoDescribesEachFileAndGoesOnPastABadOne) {
  writeFile(path("colours.img"), sixteenColourFile());
  writeFile(path("mono.img"), onePlaneFile());
  writeText(path("notes.txt"), "hello, this is text and no picture\n");
  const Outcome outcome = gemimg({"info", path("mono.img"), path("notes.txt"), path("colours.img")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, path("mono.img") +
                             ": 9 x 2, 1 plane, Run Length, 8 bytes uncompressed, "
                             "pixel 85 x 85 microns (299 x 299 dpi)\n" +
                             path("colours.img") +
                             ": 13 x 3, 4 planes, Run Length, 24 bytes uncompressed, "
                             "pixel 85 x 85 microns (299 x 299 dpi)\n");
  EXPECT_EQ(outcome.err, "gemimg: " + path("notes.txt") + ": not a GEM IMG file\n");

  const Outcome json = gemimg({"info", "--json", path("mono.img"), path("notes.txt")});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\"file\": \"" + path("mono.img") +
                          "\", \"width\": 9, \"height\": 2, \"planes\": 1, \"compression\": "
                          "\"Run Length\", \"imageSize\": 8, \"pixelWidthMicrons\": 85, "
                          "\"pixelHeightMicrons\": 85}\n{\"file\": \"" +
                          path("notes.txt") + "\", \"error\": \"not a GEM IMG file\"}\n");
}

// Netpbm's gemtopnm, an independent reader of the format, sees the same
// pixels in the bundled samples. Its sixteen-colour output has maxval 3.
TEST_F(DecodeTest, AgreesWithNetpbmOnTheSamples) {
  ASSERT_TRUE(haveProgram("gemtopnm")) << "Netpbm (Debian package netpbm) is needed";
  for (const char *sample : {"desktop.img", "colours.img"}) {
    SCOPED_TRACE(sample);
    const std::string file = std::string(GEMIMG_SAMPLES) + "/" + sample;
    const Outcome theirs = run({"gemtopnm", file});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const Outcome ours = gemimg({"decode", file, "-o", "-"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const Pnm expected = parsePnm(Bytes(theirs.out.begin(), theirs.out.end()));
    const Pnm actual = parsePnm(Bytes(ours.out.begin(), ours.out.end()));
    ASSERT_EQ(actual.format, expected.format);
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.data.size(), expected.data.size());
    const uint32_t scale = expected.format == '6' ? 255 / expected.maxval : 1;
    size_t differences = 0;
    for (size_t i = 0; i < actual.data.size(); ++i) {
      differences += actual.data[i] != expected.data[i] * scale;
    }
    EXPECT_EQ(differences, 0u);
  }
}

// The PNG of a sample holds the same pixels as its PBM, read by Netpbm.
TEST_F(DecodeTest, PngAgreesWithNetpbmsPngReader) {
  ASSERT_TRUE(haveProgram("pngtopnm")) << "Netpbm (Debian package netpbm) is needed";
  const std::string sample = std::string(GEMIMG_SAMPLES) + "/desktop.img";
  ASSERT_EQ(gemimg({"decode", sample, "-o", path("desktop.png")}).status, 0);
  ASSERT_EQ(gemimg({"decode", sample, "-o", path("desktop.pbm")}).status, 0);
  const Outcome theirs = run({"pngtopnm", path("desktop.png")});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(parsePnm(Bytes(theirs.out.begin(), theirs.out.end())).data, parsePnm(readFile(path("desktop.pbm"))).data);
}

}  // namespace
}  // namespace e2e
