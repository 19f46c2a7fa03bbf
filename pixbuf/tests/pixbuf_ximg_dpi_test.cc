// SPDX-License-Identifier: MIT
// What a file carries, through the loader: an XIMG file's own palette, in
// pixels equal to FFmpeg's decode and to gemimg's, and the pixel size that
// a save writes from the x-dpi and y-dpi options or the pixbuf's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixbuf/tests/pixbuf_test_support.h"
#include "tests/img_files.h"
#include "tests/ximg_files.h"

using namespace pixbuftest;

namespace {

bool haveFfmpeg() { return run("command -v ffmpeg >/dev/null") == 0; }

// A format's name, which gdk-pixbuf hands over to be freed.
std::string nameOf(GdkPixbufFormat *format) {
  gchar *name = gdk_pixbuf_format_get_name(format);
  std::string copy = name != nullptr ? name : "";
  g_free(name);
  return copy;
}

// FFmpeg's decode of a file, as RGB.
Picture ffmpegDecode(const std::string &file, const std::string &name) {
  const std::string ppm = scratch(name + ".ffmpeg.ppm");
  if (run("ffmpeg -hide_banner -loglevel error -y -i '" + file + "' -f image2 -c:v ppm '" + ppm + "'") != 0) return {};
  return readPpm(ppm);
}

TEST(PixbufXimg, FilesOfOneAndFourPlanesShowTheirOwnColours) {
  ASSERT_TRUE(haveFfmpeg()) << "FFmpeg judges the colours";
  for (const auto &named : ximgfiles::sampleFiles()) {
    SCOPED_TRACE(named.name);
    const std::string path = scratch(std::string("ximg-") + named.name);
    const std::vector<uint8_t> bytes = ximgfiles::file(named.picture);
    writeFile(path, bytes);
    const Picture theirs = ffmpegDecode(path, named.name);
    ASSERT_EQ(theirs.width, named.picture.width);
    EXPECT_EQ(gemimgDecode(path, named.name), theirs);
    // Found by its content, as a viewer finds it.
    const GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(nameOf(const_cast<GdkPixbufFormat *>(format)), "gemimg");
    GError *error = nullptr;
    const Pixbuf whole(gdk_pixbuf_new_from_file(path.c_str(), &error));
    ASSERT_TRUE(whole) << error->message;
    EXPECT_EQ(pictureOf(whole.get()), theirs);
    EXPECT_STREQ(gdk_pixbuf_get_option(whole.get(), "x-dpi"), named.picture.pixelWidth == 42 ? "605" : "299");
    // The header comes in pieces smaller than itself.
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(piece);
      const Pixbuf pieced = loadInPieces(bytes, piece, &error);
      ASSERT_TRUE(pieced) << error->message;
      EXPECT_EQ(pictureOf(pieced.get()), theirs);
    }
  }
}

TEST(PixbufXimg, OtherKindsAreRefusedInTheWordsOfEveryHost) {
  for (const auto &named : ximgfiles::refusedFiles()) {
    SCOPED_TRACE(named.name);
    const std::vector<uint8_t> bytes = ximgfiles::file(named.picture);
    for (const size_t piece : {size_t{1}, bytes.size()}) {
      GError *error = nullptr;
      const Pixbuf pixbuf = loadInPieces(bytes, piece, &error);
      ASSERT_FALSE(pixbuf);
      ASSERT_NE(error, nullptr);
      const Error owned(error);
      EXPECT_STREQ(error->message, named.words);
      EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE)) << error->message;
    }
  }
  // An XIMG file cut in its palette, and one cut in its first row.
  std::vector<uint8_t> bytes = ximgfiles::file(ximgfiles::sampleFiles()[0].picture);
  for (const auto &[size, words] : {std::pair<size_t, const char *>{60, "too short for a GEM IMG file (60 bytes)"},
                                    {120, "truncated or corrupt row data in the first row"}}) {
    SCOPED_TRACE(size);
    GError *error = nullptr;
    EXPECT_FALSE(loadInPieces(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size)), 1, &error));
    const Error owned(error);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, words);
    EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE)) << error->message;
  }
}

// ---- Saving with a pixel size ------------------------------------------

Pixbuf whitePixbuf(int width, int height) {
  Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  gdk_pixbuf_fill(pixbuf.get(), 0xffffffffu);
  return pixbuf;
}

// Saves pixbuf with the options given (key, value, ...); the file's bytes.
std::vector<uint8_t> saved(GdkPixbuf *pixbuf, const std::vector<const char *> &options, GError **error) {
  std::vector<char *> keys;
  std::vector<char *> values;
  for (size_t i = 0; i + 1 < options.size(); i += 2) {
    keys.push_back(const_cast<char *>(options[i]));
    values.push_back(const_cast<char *>(options[i + 1]));
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  gchar *buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_bufferv(pixbuf, &buffer, &size, "gemimg", keys.data(), values.data(), error)) return {};
  std::vector<uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

std::vector<uint8_t> withPixelSize(std::vector<uint8_t> bytes, uint16_t width, uint16_t height) {
  bytes[8] = static_cast<uint8_t>(width >> 8);
  bytes[9] = static_cast<uint8_t>(width);
  bytes[10] = static_cast<uint8_t>(height >> 8);
  bytes[11] = static_cast<uint8_t>(height);
  return bytes;
}

// The pixel size goes into header words 4 and 5; every other byte is what
// the module writes without one, over more than one 32 KiB block.
TEST(PixbufSave, XDpiAndYDpiGiveTheHeadersPixelSize) {
  const Pixbuf pixbuf = whitePixbuf(2000, 300);
  // Rows unlike each other, so that the file takes several blocks.
  guint8 *pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 2000; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf.get())) +
                        size_t{3} * static_cast<size_t>(x);
      if ((x * 7 + y * 13) % 3 == 0) std::fill_n(pixels + at, 3, 0);
    }
  }
  GError *error = nullptr;
  const std::vector<uint8_t> plain = saved(pixbuf.get(), {}, &error);
  ASSERT_GT(plain.size(), size_t{65536}) << (error != nullptr ? error->message : "");
  EXPECT_EQ(plain[9], 85);
  struct Case {
    std::vector<const char *> options;
    uint16_t width, height;
  } const cases[] = {
      {{"x-dpi", "600", "y-dpi", "600"}, 42, 42},
      {{"x-dpi", "100", "y-dpi", "200"}, 254, 127},
      {{"x-dpi", "300"}, 85, 85},
      {{"y-dpi", "72", "threshold", "100"}, 353, 353},
      {{"x-dpi", "65535", "y-dpi", "1"}, 1, 25400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options[0]) + "=" + c.options[1]);
    EXPECT_EQ(saved(pixbuf.get(), c.options, &error), withPixelSize(plain, c.width, c.height))
        << (error != nullptr ? error->message : "");
  }
}

// A pixbuf's own resolution (a loader's x-dpi and y-dpi) is written unless
// the options say otherwise, so a GEM IMG file loaded and saved keeps its
// pixel size, non-square too.
TEST(PixbufSave, APixbufsOwnResolutionIsKept) {
  std::vector<uint8_t> original =
      withPixelSize(imgfiles::file(imgfiles::header(16, 2), {0x02, 0x80, 0x02, 0x0F, 0xF0}), 42, 21);
  const std::string path = scratch("own-resolution.img");
  writeFile(path, original);
  GError *error = nullptr;
  const Pixbuf loaded(gdk_pixbuf_new_from_file(path.c_str(), &error));
  ASSERT_TRUE(loaded) << error->message;
  EXPECT_EQ(saved(loaded.get(), {}, &error), original);
  EXPECT_EQ(saved(loaded.get(), {"x-dpi", "300", "y-dpi", "300"}, &error), withPixelSize(original, 85, 85));
  // One without a resolution gets the module's 85 x 85.
  const Pixbuf bare = whitePixbuf(16, 2);
  EXPECT_EQ(saved(bare.get(), {}, &error)[9], 85);
}

TEST(PixbufSave, AResolutionThatIsNotOneIsABadOption) {
  const Pixbuf pixbuf = whitePixbuf(8, 1);
  for (const char *value : {"0", "65536", "-3", "300dpi", ""}) {
    SCOPED_TRACE(value);
    GError *error = nullptr;
    EXPECT_TRUE(saved(pixbuf.get(), {"x-dpi", value}, &error).empty());
    ASSERT_NE(error, nullptr);
    const Error owned(error);
    EXPECT_TRUE(g_error_matches(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION));
    EXPECT_EQ(std::string(error->message),
              std::string("x-dpi must be a whole number of dots per inch from 1 to 65535, not \"") + value + "\"");
  }
  EXPECT_TRUE(gdk_pixbuf_format_is_save_option_supported(
      [] {
        GSList *formats = gdk_pixbuf_get_formats();
        GdkPixbufFormat *found = nullptr;
        for (GSList *f = formats; f != nullptr; f = f->next) {
          if (nameOf(static_cast<GdkPixbufFormat *>(f->data)) == "gemimg") {
            found = static_cast<GdkPixbufFormat *>(f->data);
          }
        }
        g_slist_free(formats);
        return found;
      }(),
      "y-dpi"));
}

}  // namespace

int main(int argc, char **argv) {
  useBuiltLoader();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
