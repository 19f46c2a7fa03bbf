// SPDX-License-Identifier: MIT
// The built module loaded by name over the reference kernel and real files,
// as a host without a kernel of its own runs it: the module's kernel imports
// bind to the reference kernel this program links (imgkernel.dll on Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/module_loader.h"

namespace {

namespace fs = std::filesystem;

// Rows 00 00 and 12 34 of a 16 x 2 image, not inverted.
uint8_t rowBuffer[2];
// Left all zero, so that the fetched bytes reach the file unchanged.
uint8_t colorRecord[16];

// Points the module at this file's static buffers, which outlive any save; the module writes no
// memory of its own into these two slots.
int32_t prepare(BitmapRecord *, ConvertContext *, int32_t, int32_t *, uint8_t **buffer, int32_t, intptr_t, intptr_t,
                ColorRecord **color) {
  *buffer = rowBuffer;
  *color = reinterpret_cast<ColorRecord *>(colorRecord);
  return RESULT_OK;
}

// Rows are numbered from zero, and each call fills both bytes of the shared buffer, overwriting
// the row before.
int32_t fetch(BitmapRecord *, ConvertContext, uint8_t *buffer, int32_t index, int32_t, int32_t, intptr_t, intptr_t,
              ColorRecord *) {
  buffer[0] = index == 0 ? 0x00 : 0x12;
  buffer[1] = index == 0 ? 0x00 : 0x34;
  return RESULT_OK;
}

// Nothing to release, as prepare allocates nothing.
int32_t finish(BitmapRecord *, ConvertContext *, int32_t *, uint8_t **, ColorRecord **) { return RESULT_OK; }

// A file that cannot be opened reads as an empty vector, which then fails the caller's comparison.
// The iterators do not convert to bytes, so the braces pick the range constructor.
std::vector<uint8_t> readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest builds a new fixture for each test, so each has its own directory and its own hold on
// the module. The module is released when the fixture is destroyed, after TearDown.
class ModuleReferenceKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir = fs::temp_directory_path() / ("imgfilter-" + std::to_string(random()));
    // create_directory returns false for a directory that already exists, so a clash of random
    // names fails the test instead of mixing its files with others. A fatal failure here also
    // skips the test body.
    ASSERT_TRUE(fs::create_directory(dir)) << dir;
    module = modules::openModule();
    ASSERT_TRUE(module) << modules::loadError();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  modules::Module module;
};

TEST_F(ModuleReferenceKernelTest, SavesProbesAndLoadsARealFile) {
  auto save = modules::symbol<decltype(&fltSave)>(module, "fltSave");
  auto info = modules::symbol<decltype(&fltInfo)>(module, "fltInfo");
  auto load = modules::symbol<decltype(&fltLoad)>(module, "fltLoad");
  ASSERT_NE(save, nullptr);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(load, nullptr);
  // The request keeps only the pointer from c_str(), so this string must outlive the save. The
  // space in the name takes a path with a blank through all three calls.
  const std::string name = (dir / "two rows.img").string();

  BitmapRecord saved{};
  saved.width = 16;
  saved.height = 2;
  saved.bitsPerPixel = 1;
  SaveRequest request{name.c_str(), &saved, 1, 0, 0, 0, prepare, finish, fetch};
  ASSERT_EQ(save(&request), RESULT_OK);
  // 02 is a run of two zero bytes for row 0; 80 02 announces the two literal bytes of row 1.
  EXPECT_EQ(readFile(name), imgfiles::file(imgfiles::header(16, 2), {0x02, 0x80, 0x02, 0x12, 0x34}));

  ImageFileInfo description{};
  ASSERT_EQ(imgfilterProbeFile(info, name.c_str(), &description, nullptr, 0, nullptr), RESULT_OK);
  EXPECT_EQ(description.width, 16);
  EXPECT_EQ(description.height, 2);

  loadhost::Host host;
  host.rowBytes = 2;
  host.probe = info;
  BitmapRecord loaded{};
  loaded.bitsPerPixel = 1;
  ASSERT_EQ(loadhost::load(load, host, name.c_str(), loaded), RESULT_OK);
  ASSERT_EQ(host.rows.size(), 2u);
  EXPECT_EQ(host.rows[0].bytes, (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(host.rows[1].bytes, (std::vector<uint8_t>{0x12, 0x34}));
  // The palette left in the record outlives the load, and the caller hands it back to the kernel.
  krnReleasePalette(loaded.palette);
}

// The parent directory "missing" is never made, so creating the output must fail, and the save
// must report that without making the directory or the file.
TEST_F(ModuleReferenceKernelTest, ReportsFilesTheSystemRefuses) {
  auto save = modules::symbol<decltype(&fltSave)>(module, "fltSave");
  ASSERT_NE(save, nullptr);
  const std::string name = (dir / "missing" / "out.img").string();
  BitmapRecord bitmap{};
  bitmap.width = 16;
  bitmap.height = 2;
  bitmap.bitsPerPixel = 1;
  SaveRequest request{name.c_str(), &bitmap, 1, 0, 0, 0, prepare, finish, fetch};
  EXPECT_EQ(save(&request), RESULT_CREATE_FAILED);
  EXPECT_FALSE(fs::exists(name));
}

}  // namespace
