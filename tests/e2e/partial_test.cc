// SPDX-License-Identifier: MIT
// gemimg decode --partial: a damaged file's rows up to the fault, the rest
// white, in every output format, the failure still reported.
#include <png.h>

#include <cstdio>
#include <regex>

#include "tests/e2e/harness.h"
#include "tests/e2e/png_fixture.h"

namespace e2e {
namespace {

class PartialTest : public E2eTest {
 protected:
  // The output's pixels as red, green, blue bytes.
  Bytes rgbOfOutput(const std::string &file, const std::string &format) {
    if (format == "png") {
      PngPicture png;
      EXPECT_TRUE(readPng(file, png)) << file;
      return rgbOf(png);
    }
    const Pnm pnm = parsePnm(readFile(file));
    if (pnm.format == '6') return pnm.data;
    Bytes rgb;
    if (pnm.format == '5') {
      for (const uint8_t level : pnm.data) rgb.insert(rgb.end(), 3, level);
      return rgb;
    }
    const size_t rowBytes = (pnm.width + 7) / 8;
    for (uint32_t y = 0; y < pnm.height; ++y) {
      for (uint32_t x = 0; x < pnm.width; ++x) {
        const bool black = (pnm.data[y * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
        rgb.insert(rgb.end(), 3, black ? 0 : 255);
      }
    }
    return rgb;
  }
};

// The rows "kept N rows" in the message speaks of.
long keptRows(const std::string &message) {
  std::smatch found;
  if (!std::regex_search(message, found, std::regex("; kept ([0-9]+) rows?, the rest is white"))) return -1;
  return std::stol(found[1]);
}

TEST_F(PartialTest, KeepsTheRowsBeforeTheFaultAndWhitensTheRest) {
  struct Case {
    const char *sample;
    const char *damage;
    size_t at;  // the file cut there, or its byte there corrupted
    long kept;
    const char *error;
  } const cases[] = {
      {"desktop.img", "cut", 3000, 146, "truncated or corrupt row data after row 146 of 200"},
      {"desktop.img", "overshoot", 3000, 146, "truncated or corrupt row data after row 146 of 200"},
      {"desktop.img", "cut", 16, 0, "truncated or corrupt row data in the first row"},
      {"colours.img", "cut", 5000, 116, "truncated or corrupt row data after row 116 of 128"},
  };
  for (const Case &c : cases) {
    const Bytes whole = readFile(std::string(GEMIMG_SAMPLES) + "/" + c.sample);
    Bytes damaged(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.at));
    if (std::string(c.damage) == "overshoot") {
      // Solid runs longer than any row from there on, the file's length kept.
      damaged.resize(whole.size(), 0x7F);
    }
    writeFile(path("damaged.img"), damaged);
    writeFile(path("whole.img"), whole);
    ASSERT_EQ(gemimg({"decode", path("whole.img"), "-o", path("whole.ppm"), "--format", "ppm"}).status, 0);
    const Pnm reference = parsePnm(readFile(path("whole.ppm")));
    const size_t rowBytes = size_t{reference.width} * 3;
    for (const char *format : {"png", "ppm", "pbm", "pgm", "pnm"}) {
      const bool bilevelOnly = std::string(format) == "pbm" || std::string(format) == "pgm";
      if (std::string(c.sample) == "colours.img" && bilevelOnly) continue;
      SCOPED_TRACE(testing::Message() << c.sample << " " << c.damage << " at " << c.at << " to " << format);
      // Without --partial, as ever: the message, and no file.
      const std::string output = path(std::string("out.") + format);
      std::remove(output.c_str());
      const Outcome failed = gemimg({"decode", path("damaged.img"), "-o", output, "--format", format});
      EXPECT_EQ(failed.status, 1);
      EXPECT_EQ(failed.err, "gemimg: " + path("damaged.img") + ": " + c.error + "\n");
      EXPECT_FALSE(exists(output));
      for (const bool toStandardOutput : {false, true}) {
        SCOPED_TRACE(toStandardOutput ? "standard output" : "file");
        RunOptions run;
        if (toStandardOutput) run.stdoutFile = path("piped");
        const Outcome kept = gemimg(
            {"decode", "--partial", path("damaged.img"), "-o", toStandardOutput ? "-" : output, "--format", format},
            run);
        EXPECT_EQ(kept.status, 1);
        EXPECT_EQ(kept.err, "gemimg: " + path("damaged.img") + ": " + c.error + "; kept " + std::to_string(c.kept) +
                                " rows, the rest is white\n");
        ASSERT_EQ(keptRows(kept.err), c.kept);
        const Bytes rgb = rgbOfOutput(toStandardOutput ? path("piped") : output, format);
        ASSERT_EQ(rgb.size(), reference.data.size());
        const size_t keptBytes = rowBytes * static_cast<size_t>(c.kept);
        EXPECT_TRUE(
            std::equal(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(keptBytes), reference.data.begin()));
        EXPECT_TRUE(std::all_of(rgb.begin() + static_cast<std::ptrdiff_t>(keptBytes), rgb.end(),
                                [](uint8_t level) { return level == 255; }));
        for (const std::string &name : listDirectory(dir())) EXPECT_NE(name[0], '.') << "left behind: " << name;
      }
    }
  }
}

// An intact file decodes with --partial exactly as without it.
TEST_F(PartialTest, AnIntactFileIsAsEver) {
  for (const char *sample : {"desktop.img", "colours.img"}) {
    SCOPED_TRACE(sample);
    const std::string input = std::string(GEMIMG_SAMPLES) + "/" + sample;
    ASSERT_EQ(gemimg({"decode", input, "-o", path("plain.png")}).status, 0);
    const Outcome outcome = gemimg({"decode", "--partial", input, "-o", path("partial.png")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(readFile(path("partial.png")), readFile(path("plain.png")));
  }
}

// The only other fault of a load: a file that is not one, which --partial
// does not make into a picture.
TEST_F(PartialTest, ARefusedFileStaysRefused) {
  writeText(path("notes.img"), "plain text, twenty bytes or more of it\n");
  const Outcome outcome = gemimg({"decode", "--partial", path("notes.img")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("not a GEM IMG file"), std::string::npos) << outcome.err;
  EXPECT_FALSE(exists(path("notes.png")));
}

}  // namespace
}  // namespace e2e
