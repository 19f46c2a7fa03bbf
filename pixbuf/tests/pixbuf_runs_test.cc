// SPDX-License-Identifier: MIT
// How often incremental loading runs the module: the loader runs it again
// only when the bytes it holds have grown by half or more, so a file fed
// in thousands of small pieces costs a few dozen runs, not one a piece.
// The module here is a counting one that forwards to the real module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pixbuf/tests/pixbuf_test_support.h"
#include "tests/img_files.h"

using namespace pixbuftest;

namespace {

const std::string kRunLog = scratch("module-runs.log");

// A picture of rows of noise, each one literal record: 256 bytes a row.
std::vector<uint8_t> noisePicture(int rows) {
  std::vector<uint8_t> bytes = imgfiles::header(254 * 8, rows);
  std::mt19937 random(7);
  for (int y = 0; y < rows; ++y) {
    bytes.insert(bytes.end(), {0x80, 254});
    for (int i = 0; i < 254; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  }
  return bytes;
}

long loadRuns() {
  const std::vector<uint8_t> log = readFile(kRunLog);
  return std::count(log.begin(), log.end(), 'l');
}

TEST(PixbufRuns, ThousandsOfPiecesCostAFewDozenRuns) {
  const std::vector<uint8_t> bytes = noisePicture(1024);
  const std::string path = scratch("runs-noise.img");
  writeFile(path, bytes);
  // gemimg decodes with the real module; the loader, which opens its module
  // at its first load, gets the counting one.
  const Picture expected = gemimgDecode(path, "runs-noise");
  ASSERT_GT(expected.width, 0);
  g_setenv("GEMIMG_MODULE", PIXBUF_TEST_COUNTING_MODULE, TRUE);
  for (size_t piece : {size_t{1}, size_t{64}, size_t{4096}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    ::unlink(kRunLog.c_str());
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gemimg", nullptr);
    GError *error = nullptr;
    const bool written = writeInPieces(loader, bytes, piece, &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    const Error owned(error);
    ASSERT_TRUE(written && closed) << error->message;
    EXPECT_TRUE(pictureOf(gdk_pixbuf_loader_get_pixbuf(loader)) == expected);
    g_object_unref(loader);
    const long runs = loadRuns();
    EXPECT_GT(runs, 0) << "the counting module was not used";
    // Doubling from the header's 20 bytes to the file's 262 KiB is 14 runs;
    // the bound on what is held can add as many.
    EXPECT_LE(runs, 32);
  }
}

}  // namespace

int main(int argc, char **argv) {
  useBuiltLoader();
  g_setenv("PIXBUF_TEST_RUN_LOG", kRunLog.c_str(), TRUE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
