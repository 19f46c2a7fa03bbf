// SPDX-License-Identifier: MIT
// The loader as GTK programs use it: gdk-pixbuf finds it through a loaders
// cache and opens it with its own module loading; nothing here links it.
// Pixels are compared with gemimg decode's, saved files with gemimg
// encode's through Netpbm's gemtopnm.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#define GDK_PIXBUF_ENABLE_BACKEND  // the format's signature patterns
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "pixbuf/tests/pixbuf_test_support.h"
#include "tests/img_files.h"
#include "tests/refusal_table.h"

using namespace pixbuftest;

namespace {

const std::string kSamples = PIXBUF_TEST_SAMPLES;

enum class Way { File, OneBytePieces, FourKiBPieces, AtNaturalSize };

const char *nameOf(Way way) {
  switch (way) {
    case Way::File: return "new_from_file";
    case Way::OneBytePieces: return "loader, 1-byte pieces";
    case Way::FourKiBPieces: return "loader, 4 KiB pieces";
    case Way::AtNaturalSize: return "new_from_file_at_size";
  }
  return "";
}

// The file at path fed as viewers feed it (loadInPieces).
Pixbuf loadInPieces(const std::string &path, size_t piece, GError **error) {
  return pixbuftest::loadInPieces(readFile(path), piece, error);
}

Pixbuf loadBy(Way way, const std::string &path, GError **error) {
  switch (way) {
    case Way::File: return Pixbuf(gdk_pixbuf_new_from_file(path.c_str(), error));
    case Way::OneBytePieces: return loadInPieces(path, 1, error);
    case Way::FourKiBPieces: return loadInPieces(path, 4096, error);
    case Way::AtNaturalSize: {
      int width = 0, height = 0;
      gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
      return Pixbuf(gdk_pixbuf_new_from_file_at_size(path.c_str(), width, height, error));
    }
  }
  return {};
}

// A PBM of random pixels, width not a multiple of 8, made into IMG by pbmtogem.
std::string pbmtogemFile(const std::string &name, int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> pbm;
  const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  pbm.assign(head.begin(), head.end());
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    // Runs as well as noise, so that the coder's runs are exercised.
    for (size_t i = 0; i < rowBytes; ++i) pbm.push_back(y % 3 == 0 ? 0xFF : static_cast<uint8_t>(random()));
  }
  writeFile(scratch(name + ".pbm"), pbm);
  std::string img = scratch(name + ".img");
  if (run("pbmtogem '" + scratch(name + ".pbm") + "' > '" + img + "' 2>/dev/null") != 0) return {};
  return img;
}

std::vector<uint8_t> repeated(std::vector<uint8_t> unit, size_t times) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
  return bytes;
}

std::vector<uint8_t> joined(std::vector<uint8_t> head, const std::vector<uint8_t> &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct Sample {
  std::string name;
  std::string path;
};

std::vector<Sample> pictures() {
  std::vector<Sample> samples = {{"desktop", kSamples + "/desktop.img"}, {"colours", kSamples + "/colours.img"}};
  if (haveNetpbm()) {
    samples.push_back({"pbmtogem-61x37", pbmtogemFile("pbmtogem-61x37", 61, 37, 1)});
    samples.push_back({"pbmtogem-1x1", pbmtogemFile("pbmtogem-1x1", 1, 1, 2)});
    samples.push_back({"pbmtogem-700x300", pbmtogemFile("pbmtogem-700x300", 700, 300, 3)});
  }
  return samples;
}

TEST(PixbufLoad, EveryWayGivesGemimgDecodesPixels) {
  for (const Sample &sample : pictures()) {
    ASSERT_FALSE(sample.path.empty()) << sample.name << ": pbmtogem failed";
    const Picture expected = gemimgDecode(sample.path, sample.name);
    ASSERT_GT(expected.width, 0) << sample.name << ": gemimg decode failed";
    for (Way way : {Way::File, Way::OneBytePieces, Way::FourKiBPieces, Way::AtNaturalSize}) {
      SCOPED_TRACE(sample.name + ", " + nameOf(way));
      GError *error = nullptr;
      const Pixbuf pixbuf = loadBy(way, sample.path, &error);
      const Error owned(error);
      ASSERT_TRUE(pixbuf) << (error != nullptr ? error->message : "no error");
      EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
      EXPECT_TRUE(pictureOf(pixbuf.get()) == expected);
    }
  }
}

TEST(PixbufLoad, FormatIsFoundByContentAndDescribed) {
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info((kSamples + "/colours.img").c_str(), nullptr, nullptr);
  ASSERT_NE(format, nullptr);
  gchar *name = gdk_pixbuf_format_get_name(format);
  EXPECT_STREQ(name, "gemimg");
  g_free(name);
  EXPECT_TRUE(gdk_pixbuf_format_is_writable(format));
  gchar **types = gdk_pixbuf_format_get_mime_types(format);
  ASSERT_NE(types, nullptr);
  EXPECT_STREQ(types[0], "image/x-gem");
  g_strfreev(types);
  int width = 0, height = 0;
  gdk_pixbuf_get_file_info((kSamples + "/colours.img").c_str(), &width, &height);
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 128);
}

// gdk-pixbuf picks this loader by content exactly for the headers that the
// module's probe accepts: version 1, 8 or 9 header words, 1 or 4 planes.
TEST(PixbufLoad, ContentClaimsExactlyWhatTheModuleAccepts) {
  struct Header {
    const char *name;
    std::vector<uint8_t> head;
    bool accepted;
  };
  using imgfiles::header;
  auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const Header headers[] = {
      {"one plane", header(8, 2, 1), true},
      {"four planes", header(8, 2, 4), true},
      {"nine header words", header(8, 2, 1, 1, 9), true},
      {"pattern length 0", header(8, 2, 1, 0), true},
      {"two planes", header(8, 2, 2), false},
      {"eight planes", header(8, 2, 8), false},
      {"ten header words", with(header(8, 2), 3, 10), false},
      {"version 2", with(header(8, 2), 1, 2), false},
      {"version bytes 01 01", with(header(8, 2), 0, 1), false},
      {"planes high byte", with(header(8, 2), 4, 1), false},
  };
  for (const Header &h : headers) {
    SCOPED_TRACE(h.name);
    const std::string path = scratch(std::string("sniff-") + h.name + ".img");
    writeFile(path, joined(h.head, {0x80, 0x01, 0xAA, 0x80, 0x01, 0x55, 0, 0, 0, 0}));
    GdkPixbufFormat *format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    gchar *name = format != nullptr ? gdk_pixbuf_format_get_name(format) : nullptr;
    EXPECT_EQ(g_strcmp0(name, "gemimg") == 0, h.accepted) << (name != nullptr ? name : "no format");
    g_free(name);
  }
}

// The largest difference of any channel of two pictures of one size.
int largestDifference(const Picture &a, const Picture &b) {
  int largest = 0;
  for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
    largest = std::max(largest, std::abs(a.rgb[i] - b.rgb[i]));
  return largest;
}

double meanDifference(const Picture &a, const Picture &b) {
  double total = 0;
  for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) total += std::abs(a.rgb[i] - b.rgb[i]);
  return a.rgb.empty() ? 0 : total / static_cast<double>(a.rgb.size());
}

// The area average of a picture at a smaller size, in floating point: each
// target pixel the mean of the source area it covers, partial pixels
// weighted by how much of them lies in it.
Picture boxReduced(const Picture &source, int width, int height) {
  Picture target{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  const double sx = static_cast<double>(source.width) / width, sy = static_cast<double>(source.height) / height;
  for (int ty = 0; ty < height; ++ty) {
    for (int tx = 0; tx < width; ++tx) {
      double sum[3] = {0, 0, 0};
      for (int y = static_cast<int>(ty * sy); y < source.height && y < (ty + 1) * sy; ++y) {
        const double wy = std::min(y + 1.0, (ty + 1) * sy) - std::max(static_cast<double>(y), ty * sy);
        for (int x = static_cast<int>(tx * sx); x < source.width && x < (tx + 1) * sx; ++x) {
          const double wx = std::min(x + 1.0, (tx + 1) * sx) - std::max(static_cast<double>(x), tx * sx);
          for (int c = 0; c < 3; ++c)
            sum[c] += wx * wy * source.rgb[(static_cast<size_t>(y) * source.width + x) * 3 + c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        target.rgb[(static_cast<size_t>(ty) * width + tx) * 3 + c] =
            static_cast<uint8_t>(std::lround(sum[c] / (sx * sy)));
      }
    }
  }
  return target;
}

// A viewer that asks for a smaller size in size-prepared gets the picture
// reduced as the rows come, into a pixbuf of that size: the area average of
// the full decode, to within rounding, and close to gdk-pixbuf's own
// bilinear reduction of it.
TEST(PixbufLoad, AtASmallerSizeTheRowsAreReducedAsTheyCome) {
  struct Reduction {
    const char *sample;
    int width;
    int height;
  };
  const Reduction reductions[] = {
      {"desktop", 160, 100}, {"desktop", 97, 61},  {"desktop", 320, 7},
      {"desktop", 1, 1},     {"colours", 100, 50}, {"colours", 255, 127},
  };
  for (const Reduction &r : reductions) {
    SCOPED_TRACE(std::string(r.sample) + " at " + std::to_string(r.width) + " x " + std::to_string(r.height));
    const std::string path = kSamples + "/" + r.sample + ".img";
    Picture full = gemimgDecode(path, std::string(r.sample) + "-reduced");
    ASSERT_GT(full.width, 0);
    GdkPixbuf *reference = gdk_pixbuf_new_from_data(full.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, full.width,
                                                    full.height, full.width * 3, nullptr, nullptr);
    const Pixbuf expected(gdk_pixbuf_scale_simple(reference, r.width, r.height, GDK_INTERP_BILINEAR));
    g_object_unref(reference);
    GError *error = nullptr;
    const Pixbuf reduced(gdk_pixbuf_new_from_file_at_scale(path.c_str(), r.width, r.height, FALSE, &error));
    const Error owned(error);
    ASSERT_TRUE(reduced) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(reduced.get()), r.width);
    ASSERT_EQ(gdk_pixbuf_get_height(reduced.get()), r.height);
    EXPECT_LE(largestDifference(pictureOf(reduced.get()), boxReduced(full, r.width, r.height)), 1);
    EXPECT_LT(meanDifference(pictureOf(reduced.get()), pictureOf(expected.get())), 2.0);
  }
}

struct SignalLog {
  std::vector<std::string> events;
  size_t bytesWritten = 0;
  size_t firstUpdateAt = 0;
  int nextRow = 0;
  bool rowsInOrder = true;
};

// size-prepared once, area-prepared once, then area-updated over the rows in
// order, each row once and the whole width, some before the last byte.
TEST(PixbufLoad, SignalsComeInOrderAndRowsAsTheBytesArrive) {
  const std::vector<uint8_t> bytes = readFile(kSamples + "/colours.img");
  GError *error = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gemimg", &error);
  ASSERT_NE(loader, nullptr) << error->message;
  SignalLog log;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader *, int width, int height, SignalLog *log) {
                     log->events.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
                   }),
                   &log);
  g_signal_connect(loader, "area-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader *, SignalLog *log) { log->events.push_back("prepared"); }), &log);
  g_signal_connect(loader, "area-updated",
                   G_CALLBACK(+[](GdkPixbufLoader *, int x, int y, int width, int height, SignalLog *log) {
                     if (log->events.back() != "updated") log->events.push_back("updated");
                     if (log->firstUpdateAt == 0) log->firstUpdateAt = log->bytesWritten;
                     log->rowsInOrder = log->rowsInOrder && x == 0 && width == 256 && y == log->nextRow && height > 0;
                     log->nextRow = y + height;
                   }),
                   &log);
  for (uint8_t byte : bytes) {
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, &byte, 1, &error)) << error->message;
    ++log.bytesWritten;
  }
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error)) << error->message;
  g_object_unref(loader);
  EXPECT_EQ(log.events, (std::vector<std::string>{"size 256x128", "prepared", "updated"}));
  EXPECT_TRUE(log.rowsInOrder);
  EXPECT_EQ(log.nextRow, 128);
  EXPECT_GT(log.firstUpdateAt, 0u);
  EXPECT_LT(log.firstUpdateAt, bytes.size());
}

// Where the loads of LoadsOnManyThreadsAtOnce meet: each waits in
// area-prepared, in the middle of the module's run with its file open,
// until all have come or a few seconds have passed.
struct Rendezvous {
  std::mutex lock;
  std::condition_variable arrived;
  int expected = 0;
  int present = 0;

  void meet() {
    std::unique_lock<std::mutex> held(lock);
    ++present;
    arrived.notify_all();
    arrived.wait_for(held, std::chrono::seconds(10), [this] { return present >= expected; });
  }
};

// The loader claims to be safe on several threads at once; so it is, for
// any number of loads, all with their files open at the same moment.
TEST(PixbufLoad, LoadsOnManyThreadsAtOnce) {
  const std::string path = kSamples + "/colours.img";
  const Picture expected = gemimgDecode(path, "threads");
  const std::vector<uint8_t> bytes = readFile(path);
  constexpr int kLoads = 100;
  Rendezvous rendezvous;
  rendezvous.expected = kLoads;
  std::vector<std::thread> threads;
  std::atomic<int> equal{0};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  for (int i = 0; i < kLoads; ++i) {
    threads.emplace_back([&] {
      GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
      g_signal_connect(loader, "area-prepared",
                       G_CALLBACK(+[](GdkPixbufLoader *, Rendezvous *meeting) { meeting->meet(); }), &rendezvous);
      GError *error = nullptr;
      const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
      const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
      const Error owned(error);
      GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (written && closed && pixbuf != nullptr && pictureOf(pixbuf) == expected) {
        ++equal;
      } else {
        const std::lock_guard<std::mutex> held(failuresLock);
        failures.emplace_back(error != nullptr ? error->message : "different pixels");
      }
      g_object_unref(loader);
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(equal.load(), kLoads) << "first failure: " << (failures.empty() ? "" : failures.front());
}

// ---- Failures ------------------------------------------------------------

struct BadFile {
  const char *name;
  std::vector<uint8_t> bytes;
  const char *message;
  // A file the module refuses is of an unknown type; one cut short or
  // corrupt is a corrupt image.
  GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
};

std::vector<BadFile> badFiles() {
  using imgfiles::file;
  using imgfiles::header;
  return {
      {"empty", {}, "an empty file, not a GEM IMG file"},
      {"cut-header", {0, 1, 0, 8, 0, 1, 0, 1, 0, 0x55}, "too short for a GEM IMG file (10 bytes)"},
      {"two-planes", file(header(16, 2, 2), {0x80, 0x02, 1, 2}),
       "a GEM IMG file with 2 planes; only 1 and 4 planes are supported", GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
      {"text",
       {'a', ' ', 'l', 'e', 't', 't', 'e', 'r', ',', ' ', 'n', 'o', 't', ' ', 'a', ' ', 'G', 'E', 'M', '\n'},
       "not a GEM IMG file",
       GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
      {"cut-stream", file(header(16, 3), {0x80, 0x02, 0x12, 0x34, 0x80, 0x02, 0x56, 0x78, 0x80}),
       "truncated or corrupt row data after row 2 of 3"},
      {"overshoot", file(header(16, 2), {0x03, 0x02, 0, 0}), "truncated or corrupt row data in the first row"},
      {"zero-width", file(header(0, 5), {0, 0, 0, 0}), "the picture has no pixels: 0 x 5"},
      {"absurd-size", file(header(65535, 65535, 4), {0x80, 0x05, 1, 2, 3, 4, 5}),
       "truncated or corrupt row data in the first row"},
      {"huge-pattern", joined(file(header(16, 4, 1, 65535), {0x00, 0x01}), repeated({0}, 4096)),
       "truncated or corrupt row data in the first row"},
      {"endless-scan-lines", joined(header(16, 4), repeated({0x00, 0x00, 0xFF, 0xFF}, 1 << 18)),
       "truncated or corrupt row data in the first row"},
  };
}

TEST(PixbufLoad, BadFilesFailWithGemimgsWordsEveryWay) {
  for (const BadFile &bad : badFiles()) {
    const std::string path = scratch(std::string(bad.name) + ".img");
    writeFile(path, bad.bytes);
    // gdk-pixbuf picks the loader by content: a file too short or too odd to
    // be recognised never reaches this one (see the test below).
    const bool sniffable = bad.bytes.size() >= 16 && bad.bytes[1] == 1 && bad.bytes[5] != 2;
    for (Way way : {Way::File, Way::OneBytePieces, Way::FourKiBPieces}) {
      if (!sniffable && way != Way::File) continue;
      if (way == Way::OneBytePieces && bad.bytes.size() > 65536) continue;
      SCOPED_TRACE(std::string(bad.name) + ", " + nameOf(way));
      GError *error = nullptr;
      const Pixbuf pixbuf = loadBy(way, path, &error);
      const Error owned(error);
      EXPECT_FALSE(pixbuf);
      ASSERT_NE(error, nullptr);
      if (sniffable) {
        EXPECT_NE(std::string(error->message).find(bad.message), std::string::npos) << error->message;
        EXPECT_EQ(error->code, bad.code) << error->message;
      }
    }
  }
}

// Writes bytes to loader, closes it and lets it go: whether the load
// succeeded, with error set where it did not.
bool writeAndClose(GdkPixbufLoader *loader, const std::vector<uint8_t> &bytes, GError **error) {
  bool ok = bytes.empty() || gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), error);
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, error);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return ok;
}

// Files too short or too odd to be recognised by content still get the
// module's words when the loader is asked for by name.
TEST(PixbufLoad, UnrecognisedFilesGetTheModulesWordsByType) {
  for (const BadFile &bad : badFiles()) {
    SCOPED_TRACE(bad.name);
    GError *error = nullptr;
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gemimg", &error);
    ASSERT_NE(loader, nullptr);
    const bool ok = writeAndClose(loader, bad.bytes, &error);
    const Error owned(error);
    EXPECT_FALSE(ok);
    ASSERT_NE(error, nullptr);
    if (!bad.bytes.empty()) {
      EXPECT_NE(std::string(error->message).find(bad.message), std::string::npos) << error->message;
      EXPECT_EQ(error->code, bad.code) << error->message;
    }
  }
}

// The words of tests/refusals.txt, which gemimg's and the web page's tests
// hold them to too; a file that is not GEM IMG at all, or one of a kind the
// module does not read, is of an unknown type to gdk-pixbuf, one cut short
// or corrupt a corrupt image.
class PixbufRefusal : public testing::TestWithParam<refusals::Case> {};

TEST_P(PixbufRefusal, TheLoaderSaysWhatEveryHostSays) {
  const refusals::Case &c = GetParam();
  GError *error = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gemimg", &error);
  ASSERT_NE(loader, nullptr);
  const bool ok = writeAndClose(loader, c.bytes, &error);
  const Error owned(error);
  EXPECT_FALSE(ok);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, c.words.c_str());
  const GdkPixbufError expected =
      c.loaderError == "CORRUPT_IMAGE" ? GDK_PIXBUF_ERROR_CORRUPT_IMAGE : GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
  EXPECT_EQ(error->code, expected) << c.loaderError;
}

INSTANTIATE_TEST_SUITE_P(Table, PixbufRefusal, testing::ValuesIn(refusals::readTable(IMGFILTER_REFUSAL_TABLE)),
                         [](const testing::TestParamInfo<refusals::Case> &info) {
                           return imgfiles::testName(info.param.name);
                         });

// A cut file fails with its GError, and the picture a viewer has been
// showing keeps the rows that came; the others are the grey gdk-pixbuf's
// own loaders leave, not black content.
TEST(PixbufLoad, RowsACutFileNeverDeliveredAreGrey) {
  using imgfiles::file;
  using imgfiles::header;
  // Rows 0 and 1 of 16 pixels black and white halves, then nothing.
  const std::vector<uint8_t> bytes = file(header(16, 4), {0x80, 0x02, 0xFF, 0x00, 0x80, 0x02, 0x00, 0xFF});
  for (size_t piece : {size_t{1}, bytes.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gemimg", nullptr);
    GError *error = nullptr;
    const bool written = writeInPieces(loader, bytes, piece, &error);
    EXPECT_TRUE(written);
    EXPECT_FALSE(gdk_pixbuf_loader_close(loader, written ? &error : nullptr));
    const Error owned(error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    EXPECT_STREQ(error->message, "truncated or corrupt row data after row 2 of 4");
    GdkPixbuf *shown = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(shown, nullptr);
    const Picture picture = pictureOf(shown);
    auto pixel = [&](int x, int y) {
      const size_t at = (static_cast<size_t>(y) * picture.width + x) * 3;
      return std::vector<int>{picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixel(15, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pixel(0, 1), (std::vector<int>{255, 255, 255}));
    for (int y = 2; y < 4; ++y) {
      for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(x, y), (std::vector<int>{0x97, 0x98, 0x99})) << x << ", " << y;
    }
    g_object_unref(loader);
  }
}

// The header's pixel size (in micrometres) is offered in dots per inch, as
// gdk-pixbuf's PNG, JPEG and TIFF loaders offer theirs, rounded as gemimg
// rounds it for a PNG; a size of 0 is no size.
TEST(PixbufLoad, ThePixelSizeIsOfferedAsXDpiAndYDpi) {
  struct Density {
    int width;
    int height;
    const char *xDpi;
    const char *yDpi;
  };
  const Density densities[] = {
      {85, 85, "299", "299"}, {254, 127, "100", "200"}, {0, 85, nullptr, "299"}, {0, 0, nullptr, nullptr}};
  for (const Density &d : densities) {
    SCOPED_TRACE(std::to_string(d.width) + " x " + std::to_string(d.height) + " micrometres");
    std::vector<uint8_t> bytes = imgfiles::file(imgfiles::header(8, 1), {0x80, 0x01, 0x55});
    bytes[8] = static_cast<uint8_t>(d.width >> 8);
    bytes[9] = static_cast<uint8_t>(d.width);
    bytes[10] = static_cast<uint8_t>(d.height >> 8);
    bytes[11] = static_cast<uint8_t>(d.height);
    const std::string path = scratch("density-" + std::to_string(d.width) + "-" + std::to_string(d.height) + ".img");
    writeFile(path, bytes);
    GError *error = nullptr;
    const Pixbuf pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    const Error owned(error);
    ASSERT_TRUE(pixbuf) << error->message;
    EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf.get(), "x-dpi"), d.xDpi);
    EXPECT_STREQ(gdk_pixbuf_get_option(pixbuf.get(), "y-dpi"), d.yDpi);
  }
}

// gdk-pixbuf's rule for a loader's signature patterns (format_check in
// gdk-pixbuf-io.c), used where it does not sniff through GIO: a pattern
// matches at the start unless its mask begins with '*'; in the mask ' ' is
// the byte itself, '!' any other byte, 'z' a zero byte and 'n' a non-zero
// one; a match scores the pattern's relevance.
int formatCheck(const GdkPixbufModulePattern *patterns, const std::vector<uint8_t> &buffer) {
  for (const GdkPixbufModulePattern *pattern = patterns; pattern->prefix != nullptr; ++pattern) {
    const bool anchored = pattern->mask == nullptr || pattern->mask[0] != '*';
    const auto *prefix = reinterpret_cast<const unsigned char *>(pattern->prefix + (anchored ? 0 : 1));
    const char *mask = pattern->mask == nullptr ? nullptr : pattern->mask + (anchored ? 0 : 1);
    for (size_t i = 0; i < buffer.size(); ++i) {
      size_t j = 0;
      for (; i + j < buffer.size() && prefix[j] != 0; ++j) {
        const char m = mask != nullptr ? mask[j] : ' ';
        const uint8_t byte = buffer[i + j];
        if ((m == ' ' && byte != prefix[j]) || (m == '!' && byte == prefix[j]) || (m == 'z' && byte != 0) ||
            (m == 'n' && byte == 0)) {
          break;
        }
      }
      if (prefix[j] == 0) return pattern->relevance;
      if (anchored) break;
    }
  }
  return 0;
}

const GdkPixbufFormat *formatNamed(const char *name) {
  GSList *formats = gdk_pixbuf_get_formats();
  const GdkPixbufFormat *found = nullptr;
  for (GSList *f = formats; f != nullptr && found == nullptr; f = f->next) {
    const auto *format = static_cast<const GdkPixbufFormat *>(f->data);
    if (g_strcmp0(format->name, name) == 0) found = format;
  }
  g_slist_free(formats);
  return found;
}

// The loader's signature, scored by gdk-pixbuf's rule, claims every real
// header the module reads, fully, and none of the near misses.
TEST(PixbufLoad, TheSignatureClaimsRealHeadersAndNoNearMiss) {
  const GdkPixbufFormat *format = formatNamed("gemimg");
  ASSERT_NE(format, nullptr);
  using imgfiles::header;
  auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  struct Head {
    const char *name;
    std::vector<uint8_t> bytes;
    int score;
  };
  std::vector<Head> heads = {
      {"desktop sample", readFile(kSamples + "/desktop.img"), 100},
      {"colours sample", readFile(kSamples + "/colours.img"), 100},
      {"nine header words, four planes", header(640, 400, 4, 2, 9), 100},
      {"pattern length 0", header(8, 2, 1, 0), 100},
      {"widest and highest", header(65535, 65535, 4, 65535), 100},
      {"two planes", header(8, 2, 2), 0},
      {"three planes", header(8, 2, 3), 0},
      {"eight planes", header(8, 2, 8), 0},
      {"ten header words", with(header(8, 2), 3, 10), 0},
      {"seven header words", with(header(8, 2), 3, 7), 0},
      {"version 2", with(header(8, 2), 1, 2), 0},
      {"version 257", with(header(8, 2), 0, 1), 0},
      {"header length 264 words", with(header(8, 2), 2, 1), 0},
      {"planes 257", with(header(8, 2), 4, 1), 0},
      {"zeros", std::vector<uint8_t>(16, 0), 0},
  };
  if (haveNetpbm()) heads.push_back({"pbmtogem's", readFile(pbmtogemFile("signature", 33, 5, 4)), 100});
  for (const Head &head : heads) {
    SCOPED_TRACE(head.name);
    EXPECT_EQ(formatCheck(format->signature, head.bytes), head.score);
  }
}

// ---- Saving --------------------------------------------------------------

Pixbuf randomPixbuf(int width, int height, bool alpha, unsigned seed) {
  Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  std::mt19937 random(seed);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
  for (int y = 0; y < height; ++y) {
    guint8 *pixel =
        gdk_pixbuf_get_pixels(pixbuf.get()) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf.get());
    for (int x = 0; x < width * channels; ++x) pixel[x] = static_cast<guint8>(random());
  }
  return pixbuf;
}

struct SaveCase {
  const char *name;
  int width;
  int height;
  bool alpha;
  const char *threshold;  // null: the default
};

// gdk_pixbuf_save as gemimg encode of the same picture saved as PNG: both
// read back identically by Netpbm's gemtopnm.
TEST(PixbufSave, DecodesWithGemtopnmAsGemimgEncodesOutput) {
  if (!haveNetpbm()) GTEST_SKIP() << "Netpbm's gemtopnm is not installed";
  const SaveCase cases[] = {
      {"rgb", 53, 17, false, nullptr},      {"rgba", 37, 11, true, nullptr},
      {"threshold-60", 64, 9, false, "60"}, {"threshold-200-alpha", 9, 40, true, "200"},
      {"threshold-0", 20, 3, false, "0"},   {"threshold-255", 20, 3, false, "255"},
  };
  for (const SaveCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Pixbuf pixbuf = randomPixbuf(c.width, c.height, c.alpha, static_cast<unsigned>(c.width));
    const std::string saved = scratch(std::string(c.name) + ".saved.img");
    const std::string png = scratch(std::string(c.name) + ".png");
    const std::string encoded = scratch(std::string(c.name) + ".encoded.img");
    GError *error = nullptr;
    const gboolean ok =
        c.threshold != nullptr
            ? gdk_pixbuf_save(pixbuf.get(), saved.c_str(), "gemimg", &error, "threshold", c.threshold, nullptr)
            : gdk_pixbuf_save(pixbuf.get(), saved.c_str(), "gemimg", &error, nullptr);
    const Error owned(error);
    ASSERT_TRUE(ok) << error->message;
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf.get(), png.c_str(), "png", nullptr, nullptr));
    const std::string option = c.threshold != nullptr ? std::string(" --threshold ") + c.threshold : "";
    ASSERT_EQ(run(std::string(PIXBUF_TEST_GEMIMG) + " encode '" + png + "' -o '" + encoded + "'" + option), 0);
    ASSERT_EQ(run("gemtopnm '" + saved + "' > '" + saved + ".pbm'"), 0);
    ASSERT_EQ(run("gemtopnm '" + encoded + "' > '" + encoded + ".pbm'"), 0);
    const std::vector<uint8_t> fromPixbuf = readFile(saved + ".pbm");
    EXPECT_GT(fromPixbuf.size(), static_cast<size_t>(c.height));
    EXPECT_EQ(fromPixbuf, readFile(encoded + ".pbm"));
  }
}

TEST(PixbufSave, ThresholdDecidesBlackAndWhite) {
  // One row of greys 0..255: with threshold t exactly the first t are black.
  const Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 256, 1));
  guint8 *pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (size_t x = 0; x < 256; ++x) pixels[3 * x] = pixels[3 * x + 1] = pixels[3 * x + 2] = static_cast<guint8>(x);
  for (const char *threshold : {"0", "1", "128", "255"}) {
    SCOPED_TRACE(threshold);
    gchar *buffer = nullptr;
    gsize size = 0;
    GError *error = nullptr;
    ASSERT_TRUE(
        gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "gemimg", &error, "threshold", threshold, nullptr));
    const std::string img = scratch(std::string("greys-") + threshold + ".img");
    writeFile(img, std::vector<uint8_t>(buffer, buffer + size));
    g_free(buffer);
    const Pixbuf back(gdk_pixbuf_new_from_file(img.c_str(), &error));
    const Error owned(error);
    ASSERT_TRUE(back) << error->message;
    const Picture picture = pictureOf(back.get());
    int black = 0;
    for (size_t x = 0; x < 256; ++x) black += picture.rgb[3 * x] == 0 ? 1 : 0;
    EXPECT_EQ(black, std::atoi(threshold));
  }
}

gboolean refuseWrite(const gchar *, gsize, GError **error, gpointer) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the disk is full");
  return FALSE;
}

TEST(PixbufSave, FailuresAreGErrorsAndLeaveNoFile) {
  const Pixbuf small = randomPixbuf(10, 10, false, 7);
  struct Refusal {
    const char *name;
    const char *key;
    const char *value;
    GdkPixbuf *pixbuf;
    const char *message;
  };
  const Pixbuf wide(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 65536, 1));
  const Refusal refusals[] = {
      {"threshold-text", "threshold", "dark", small.get(),
       "the threshold must be a whole number from 0 to 255, not \"dark\""},
      {"threshold-256", "threshold", "256", small.get(), "the threshold must be a whole number from 0 to 255"},
      {"unknown-option", "quality", "9", small.get(), "unknown option \"quality\""},
      {"too-wide", nullptr, nullptr, wide.get(),
       "65536 x 1 pixels is too large for a GEM IMG file (at most 65535 x 65535)"},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    const std::string path = scratch(std::string(r.name) + ".refused.img");
    GError *error = nullptr;
    const gboolean ok = gdk_pixbuf_save(r.pixbuf, path.c_str(), "gemimg", &error, r.key, r.value, nullptr);
    const Error owned(error);
    EXPECT_FALSE(ok);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find(r.message), std::string::npos) << error->message;
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  }
  GError *error = nullptr;
  EXPECT_FALSE(gdk_pixbuf_save_to_callback(small.get(), refuseWrite, nullptr, "gemimg", &error, nullptr));
  const Error owned(error);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "the disk is full");
}

// ---- The desktop's thumbnailer -------------------------------------------

TEST(PixbufThumbnailer, DrawsA128PixelThumbnailOfTheSample) {
  struct Expected {
    const char *sample;
    int width;
    int height;
  };
  for (const Expected &e : {Expected{"desktop", 128, 80}, Expected{"colours", 128, 64}}) {
    SCOPED_TRACE(e.sample);
    const std::string img = kSamples + "/" + e.sample + ".img";
    const std::string thumbnail = scratch(std::string(e.sample) + ".thumbnail.png");
    std::remove(thumbnail.c_str());
    ASSERT_EQ(run(std::string(PIXBUF_TEST_TOOL_PREFIX) + PIXBUF_TEST_THUMBNAILER + " -s 128 '" + img + "' '" +
                  thumbnail + "'"),
              0);
    GError *error = nullptr;
    const Pixbuf drawn(gdk_pixbuf_new_from_file(thumbnail.c_str(), &error));
    const Error owned(error);
    ASSERT_TRUE(drawn) << error->message;
    ASSERT_EQ(gdk_pixbuf_get_width(drawn.get()), e.width);
    ASSERT_EQ(gdk_pixbuf_get_height(drawn.get()), e.height);
    // The content: gemimg decode's picture brought to that size.
    Picture full = gemimgDecode(img, std::string(e.sample) + "-thumbnail");
    GdkPixbuf *reference = gdk_pixbuf_new_from_data(full.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, full.width,
                                                    full.height, full.width * 3, nullptr, nullptr);
    const Pixbuf expected(gdk_pixbuf_scale_simple(reference, e.width, e.height, GDK_INTERP_BILINEAR));
    g_object_unref(reference);
    const Picture a = pictureOf(drawn.get());
    const Picture b = pictureOf(expected.get());
    long difference = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) difference += std::abs(a.rgb[i] - b.rgb[i]);
    EXPECT_LT(static_cast<double>(difference) / static_cast<double>(a.rgb.size()), 4.0);
  }
}

// A black picture of width x height in 2 KiB to 18 KiB: one line of 65535
// pixels in solid runs, replicated 255 rows at a time.
std::vector<uint8_t> replicatedBlack(int width, int height) {
  std::vector<uint8_t> bytes = imgfiles::header(width, height);
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (int rows = height; rows > 0; rows -= 255) {
    bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(std::min(rows, 255))});
    for (size_t left = rowBytes; left > 0; left -= std::min<size_t>(left, 127)) {
      bytes.push_back(static_cast<uint8_t>(0x80 | std::min<size_t>(left, 127)));
    }
  }
  return bytes;
}

// The peak resident size in KiB of a program run to its end with exit
// status 0, or -1.
long peakKiBOfRun(const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// A thumbnail of a huge picture costs about the thumbnail: the thumbnailer
// asks for its size in size-prepared, and the rows are reduced into it as
// they come.
TEST(PixbufThumbnailer, AThumbnailOfAHugePictureCostsAThumbnailsMemory) {
#ifdef PIXBUF_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow memory and allocator make resident sizes meaningless";
#endif
  constexpr long kLimitKiB = 64L * 1024;
  struct Huge {
    int width;
    int height;
    int thumbnailHeight;
  };
  for (const Huge &h : {Huge{65535, 8000, 16}, Huge{65535, 65535, 128}}) {
    const std::string name = "huge-" + std::to_string(h.width) + "x" + std::to_string(h.height);
    SCOPED_TRACE(name);
    const std::string img = scratch(name + ".img");
    const std::string thumbnail = scratch(name + ".thumbnail.png");
    writeFile(img, replicatedBlack(h.width, h.height));
    std::remove(thumbnail.c_str());
    const long peak = peakKiBOfRun({PIXBUF_TEST_THUMBNAILER, "-s", "128", img, thumbnail});
    ASSERT_GT(peak, 0) << "the thumbnailer failed";
    EXPECT_LT(peak, kLimitKiB);
    GError *error = nullptr;
    const Pixbuf drawn(gdk_pixbuf_new_from_file(thumbnail.c_str(), &error));
    const Error owned(error);
    ASSERT_TRUE(drawn) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(drawn.get()), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(drawn.get()), h.thumbnailHeight);
    const Picture picture = pictureOf(drawn.get());
    EXPECT_EQ(std::count(picture.rgb.begin(), picture.rgb.end(), 0), static_cast<long>(picture.rgb.size()));
  }
}

// A picture of width x height pixels of rows in runs of white, replicated
// 255 rows at a time.
std::vector<uint8_t> replicatedWhite(int width, int height) {
  std::vector<uint8_t> bytes = imgfiles::header(width, height);
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (int rows = height; rows > 0; rows -= 255) {
    bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, static_cast<uint8_t>(std::min(rows, 255))});
    for (size_t left = rowBytes; left > 0; left -= std::min<size_t>(left, 127)) {
      bytes.push_back(static_cast<uint8_t>(std::min<size_t>(left, 127)));
    }
  }
  return bytes;
}

// A picture of width x height pixels whose first row is a bit string and
// whose second is cut short in its own.
std::vector<uint8_t> oneRowThenCut(int width, int height) {
  std::vector<uint8_t> bytes = imgfiles::header(width, height);
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  for (size_t left = rowBytes; left > 0; left -= std::min<size_t>(left, 255)) {
    const size_t count = std::min<size_t>(left, 255);
    bytes.insert(bytes.end(), {0x80, static_cast<uint8_t>(count)});
    bytes.insert(bytes.end(), count, 0x5A);
  }
  bytes.insert(bytes.end(), {0x80, 0xFF, 0x00});
  return bytes;
}

struct CappedRun {
  int status = -1;  // the exit status, or -1 when the program did not exit
  long peakKiB = 0;
  std::string errors;  // what it wrote to its standard error
};

// Runs a program with its address space capped at capBytes, so that a
// fault cannot take the machine, and its standard error kept.
CappedRun runCapped(const std::vector<std::string> &arguments, rlim_t capBytes, const std::string &errorsPath) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  CappedRun run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    const struct rlimit cap = {capBytes, capBytes};
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (setrlimit(RLIMIT_AS, &cap) != 0 || errors < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;
  const std::vector<uint8_t> errors = readFile(errorsPath);
  run.errors.assign(errors.begin(), errors.end());
  return run;
}

// A small file that claims 65535 x 65535 pixels, a pixbuf of 12 GiB, fails
// at full size before the pixbuf is made, in the shared words for a picture
// over the loader's budget, and costs a gdk-pixbuf program little memory:
// neither rows that back the claim nor one row and a cut make the loader
// take the picture's memory.
TEST(PixbufBudget, AFullSizePictureOverTheBudgetFailsBeforeItIsMade) {
#ifdef PIXBUF_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's shadow memory rules out an address-space cap and resident sizes";
#endif
  constexpr long kLimitKiB = 256L * 1024;
  constexpr rlim_t kCap = rlim_t{2} << 30;
  const char *const kWords =
      "a picture of 65535 x 65535 pixels needs 12.0 GiB of memory to read, more than the budget of 1.0 GiB "
      "(the gdk-pixbuf loader's budget)";
  struct Hostile {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const Hostile cases[] = {
      {"one-row-then-cut", oneRowThenCut(65535, 65535)},
      {"replicated-white", replicatedWhite(65535, 65535)},
  };
  for (const Hostile &h : cases) {
    SCOPED_TRACE(h.name);
    const std::string img = scratch(std::string(h.name) + ".img");
    writeFile(img, h.bytes);
    const CappedRun run = runCapped({PIXBUF_TEST_CSOURCE, img}, kCap, scratch(std::string(h.name) + ".errors"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find(kWords), std::string::npos) << run.errors;
    EXPECT_LT(run.peakKiB, kLimitKiB);
    RecordProperty(std::string(h.name) + "-peak-KiB", static_cast<int>(run.peakKiB));
    // In this process too, now that the cap has shown the load allocates
    // nothing of the picture.
    ASSERT_NE(run.errors.find(kWords), std::string::npos);
    GError *error = nullptr;
    const Pixbuf loaded(gdk_pixbuf_new_from_file(img.c_str(), &error));
    const Error owned(error);
    EXPECT_FALSE(loaded);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    EXPECT_NE(std::string(error->message).find(kWords), std::string::npos) << error->message;
  }
}

// A size asked for that fits the budget is made from the same picture.
TEST(PixbufBudget, AReducedSizeUnderTheBudgetLoads) {
  const std::string img = scratch("replicated-white-at-size.img");
  writeFile(img, replicatedWhite(65535, 65535));
  GError *error = nullptr;
  const Pixbuf loaded(gdk_pixbuf_new_from_file_at_size(img.c_str(), 2000, 2000, &error));
  const Error owned(error);
  ASSERT_TRUE(loaded) << error->message;
  EXPECT_EQ(gdk_pixbuf_get_width(loaded.get()), 2000);
  EXPECT_EQ(gdk_pixbuf_get_height(loaded.get()), 2000);
  const Picture picture = pictureOf(loaded.get());
  EXPECT_EQ(std::count(picture.rgb.begin(), picture.rgb.end(), 255), static_cast<long>(picture.rgb.size()));
}

}  // namespace

int main(int argc, char **argv) {
  useBuiltLoader();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
