// SPDX-License-Identifier: MIT
// gemimg and XIMG files: those of one and four planes and RGB colours in
// their own palettes, pixel for pixel as FFmpeg decodes them; the others
// refused in words that name them.
#include <png.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/png_fixture.h"
#include "tests/ximg_files.h"

namespace e2e {
namespace {

class XimgTest : public E2eTest {
 protected:
  // FFmpeg's decode of a file, as red, green, blue bytes.
  static Bytes ffmpegPixels(const std::string &file) {
    const Outcome decoded =
        run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return Bytes(decoded.out.begin(), decoded.out.end());
  }
};

TEST_F(XimgTest, DecodesInTheFilesOwnColoursAsFfmpegDoes) {
  ASSERT_TRUE(haveProgram("ffmpeg")) << "FFmpeg judges the colours";
  for (const auto &named : ximgfiles::sampleFiles()) {
    SCOPED_TRACE(named.name);
    const std::string input = path(named.name);
    writeFile(input, ximgfiles::file(named.picture));
    const Bytes theirs = ffmpegPixels(input);
    ASSERT_EQ(theirs.size(), size_t{3} * named.picture.width * named.picture.height);
    const std::string name = named.name;
    const bool bilevel = name == "one-plane-mono.img" || name == "one-plane-inverse.img";
    // PPM, to a file and to a pipe.
    const Outcome ppm = gemimg({"decode", input, "-o", path("out.ppm")});
    ASSERT_EQ(ppm.status, 0) << ppm.err;
    EXPECT_TRUE(parsePnm(readFile(path("out.ppm"))).data == theirs);
    RunOptions piped;
    piped.stdinFile = input;
    const Outcome fromStandardInput = gemimg({"decode", "-", "-o", "-", "--format", "ppm"}, piped);
    ASSERT_EQ(fromStandardInput.status, 0) << fromStandardInput.err;
    EXPECT_TRUE(parsePnm(Bytes(fromStandardInput.out.begin(), fromStandardInput.out.end())).data == theirs);
    // PNG: a palette of the file's colours, or 1-bit grey for white and black.
    const Outcome png = gemimg({"decode", input, "-o", path("out.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    PngPicture picture;
    ASSERT_TRUE(readPng(path("out.png"), picture));
    EXPECT_EQ(picture.colorType, bilevel ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(picture.bitDepth, bilevel ? 1 : 4);
    EXPECT_TRUE(rgbOf(picture) == theirs);
    // The header's pixel size, as for any file.
    EXPECT_EQ(picture.pixelsPerUnitX, named.picture.pixelWidth == 42 ? 23810u : 11765u);
    // Only white and black make a PBM.
    const Outcome pbm = gemimg({"decode", input, "-o", path("out.pbm")});
    EXPECT_EQ(pbm.status, bilevel ? 0 : 1) << pbm.err;
    if (!bilevel) {
      EXPECT_NE(pbm.err.find(named.picture.planes == 1 ? "a picture in colours cannot be written as PBM"
                                                       : "a sixteen-colour picture cannot be written as PBM"),
                std::string::npos)
          << pbm.err;
    }
  }
}

TEST_F(XimgTest, InfoShowsThePalette) {
  const auto files = ximgfiles::sampleFiles();
  writeFile(path("sixteen.img"), ximgfiles::file(files[0].picture));
  const Outcome text = gemimg({"info", path("sixteen.img")});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, path("sixteen.img") +
                          ": 40 x 12, 4 planes, Run Length, 240 bytes uncompressed, pixel 42 x 21 microns (605 x 1210 "
                          "dpi), XIMG palette of 16 colours\n");
  const Outcome json = gemimg({"info", "--json", path("sixteen.img"), std::string(GEMIMG_SAMPLES) + "/desktop.img"});
  ASSERT_EQ(json.status, 0) << json.err;
  const size_t second = json.out.find('\n');
  EXPECT_NE(json.out.substr(0, second).find("\"pixelHeightMicrons\": 21, \"ximgColours\": 16}"), std::string::npos)
      << json.out;
  // Other files' lines are as they were.
  EXPECT_NE(json.out.substr(second).find("\"pixelHeightMicrons\": 85}"), std::string::npos) << json.out;
}

TEST_F(XimgTest, OtherKindsAreRefusedInWordsThatNameThem) {
  for (const auto &named : ximgfiles::refusedFiles()) {
    SCOPED_TRACE(named.name);
    writeFile(path(named.name), ximgfiles::file(named.picture));
    for (const char *command : {"info", "decode"}) {
      const Outcome refused = gemimg({command, path(named.name)});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "gemimg: " + path(named.name) + ": " + named.words + "\n");
    }
  }
  // A file that ends inside its palette.
  const Bytes whole = ximgfiles::file(ximgfiles::sampleFiles()[0].picture);
  writeFile(path("cut.img"), Bytes(whole.begin(), whole.begin() + 60));
  const Outcome cut = gemimg({"decode", path("cut.img")});
  EXPECT_EQ(cut.err, "gemimg: " + path("cut.img") + ": too short for a GEM IMG file (60 bytes)\n");
  for (const std::string &name : listDirectory(dir())) EXPECT_EQ(name.find(".png"), std::string::npos) << name;
}

// --partial on an XIMG file whose palette has no white: white becomes a
// seventeenth colour, in 8-bit pixels.
TEST_F(XimgTest, APartialPictureWithoutWhiteInItsPalette) {
  ASSERT_TRUE(haveProgram("ffmpeg")) << "FFmpeg judges the colours";
  const ximgfiles::Picture dark = ximgfiles::sampleFiles()[2].picture;
  writeFile(path("dark.img"), ximgfiles::file(dark));
  const Bytes theirs = ffmpegPixels(path("dark.img"));
  const Bytes whole = readFile(path("dark.img"));
  writeFile(path("cut.img"), Bytes(whole.begin(), whole.end() - 40));
  const Outcome partial = gemimg({"decode", "--partial", path("cut.img"), "-o", path("cut.png")});
  EXPECT_EQ(partial.status, 1);
  const size_t at = partial.err.find("; kept ");
  ASSERT_NE(at, std::string::npos) << partial.err;
  const size_t kept = std::stoul(partial.err.substr(at + 7));
  PngPicture picture;
  ASSERT_TRUE(readPng(path("cut.png"), picture));
  EXPECT_EQ(picture.bitDepth, 8);
  EXPECT_EQ(picture.palette.size(), 17u * 3);
  const Bytes rgb = rgbOf(picture);
  const size_t keptBytes = kept * dark.width * 3;
  ASSERT_EQ(rgb.size(), theirs.size());
  EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(keptBytes), theirs.begin()));
  EXPECT_TRUE(std::all_of(rgb.begin() + static_cast<std::ptrdiff_t>(keptBytes), rgb.end(),
                          [](uint8_t level) { return level == 255; }));
}

// A one-plane XIMG file in colours is written as PPM: named like its own
// PNM output, it is refused before any other file of the batch is made.
TEST_F(XimgTest, AColourOnePlaneFileNamedAsItsOwnPnmOutputIsRefusedFirst) {
  const auto files = ximgfiles::sampleFiles();
  const auto colours = std::find_if(
      files.begin(), files.end(), [](const auto &named) { return std::string(named.name) == "one-plane-colours.img"; });
  ASSERT_NE(colours, files.end());
  writeFile(path("a.img"), ximgfiles::file(files[0].picture));
  writeFile(path("b.ppm"), ximgfiles::file(colours->picture));
  const Bytes before = readFile(path("b.ppm"));
  const Outcome outcome = gemimg({"decode", path("a.img"), path("b.ppm"), "--format", "pnm", "-j", "1"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(outcome.err, "gemimg: " + path("b.ppm") + ": the output " + path("b.ppm") + " is the input file " +
                             path("b.ppm") + "; name another output with -o or --out-dir\n");
  EXPECT_FALSE(exists(path("a.ppm"))) << "a file was made before the refusal";
  EXPECT_TRUE(readFile(path("b.ppm")) == before);
}

}  // namespace
}  // namespace e2e
