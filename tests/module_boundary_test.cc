// SPDX-License-Identifier: MIT
// The built module, loaded by name as a host loads it. Its kernel services
// bind to the test kernel of this executable (on Windows, the test kernel's
// imgkernel.dll that this executable has already loaded).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgfilter/records.h"
#include "tests/bad_requests.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/module_loader.h"
#include "tests/test_kernel.h"

namespace {

using modules::DllMainFn;
using modules::findSymbol;
using modules::loadError;
using modules::Module;
using modules::openModule;
using modules::symbol;

// Each test opens its own Module, whose closer unloads it at the end of the scope, so the entry
// points fetched from it must not be called or kept past the test.
TEST(ModuleBoundaryTest, ProbesThroughTheLoadedModule) {
  // The kernel's state belongs to the process rather than to one test; the exact call, buffer and
  // handle counts checked here need a fresh start.
  testkernel::reset();
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  // decltype takes only the type from the declaration, so the call goes to the address looked up
  // in the module and this executable needs no fltInfo of its own.
  auto info = symbol<decltype(&fltInfo)>(module, "fltInfo");
  auto dllMain = symbol<DllMainFn>(module, "DllMain");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(dllMain, nullptr);
  // Process detach and attach, thread attach and detach alike.
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1) << reason;

  testkernel::putFile("a.img", imgfiles::header(640, 400, 4));
  // The probe gets an open handle instead of a name, and the handle stays the test's to close.
  const int32_t handle = krnOpen("a.img", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ImageFileInfo description{};
  ProbeRequest request{nullptr, handle, &description};
  ASSERT_EQ(info(&request), RESULT_OK);
  EXPECT_EQ(description.width, 640);
  EXPECT_EQ(description.height, 400);
  EXPECT_EQ(description.bitsPerPixel, 4);
  EXPECT_STREQ(description.compressionName, "Run Length");
  // The module's reads went to this process's kernel.
  EXPECT_EQ(testkernel::callsOf(testkernel::Service::Read).size(), 1u);
  krnClose(handle);
}

TEST(ModuleBoundaryTest, LoadsThroughTheLoadedModule) {
  testkernel::reset();
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  auto load = symbol<decltype(&fltLoad)>(module, "fltLoad");
  ASSERT_NE(load, nullptr);
  auto info = symbol<decltype(&fltInfo)>(module, "fltInfo");
  // One coded row stands for both: 00 00 FF 02 repeats the row that follows twice, and 80 02
  // copies the two bytes 0F F0 literally. Row 1 therefore comes out as 0F F0 without data of its
  // own.
  std::vector<uint8_t> bytes =
      imgfiles::file(imgfiles::header(16, 2), {0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0x0F, 0xF0});
  testkernel::putFile("b.img", bytes);
  loadhost::Host host;
  // 16 pixels at one bit each fill two bytes.
  host.rowBytes = 2;
  host.probe = info;
  BitmapRecord bitmap{};
  bitmap.bitsPerPixel = 1;
  ASSERT_EQ(loadhost::load(load, host, "b.img", bitmap), RESULT_OK);
  // Fatal on purpose, since indexing rows[1] below needs both rows to have arrived.
  ASSERT_EQ(host.rows.size(), 2u);
  EXPECT_EQ(host.rows[1].bytes, (std::vector<uint8_t>{0x0F, 0xF0}));
  EXPECT_EQ(host.rows[1].flags, ROW_FLAG_BASE | ROW_FLAG_LAST);
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

// A two-row conversion: rows 00 00 and 12 34, not inverted.
uint8_t saveRowBuffer[2];
// Static storage starts zeroed, and a zeroed record lets the rows go out as fetched.
uint8_t saveColorRecord[16];
// Counts for the whole process, so another test passing finishTwoRows would add to it.
int finishCalls = 0;

// Lends the module static buffers, which leaves finishTwoRows nothing to free.
int32_t prepareTwoRows(BitmapRecord *, ConvertContext *, int32_t, int32_t *, uint8_t **rowBuffer, int32_t, intptr_t,
                       intptr_t, ColorRecord **colorRecord) {
  *rowBuffer = saveRowBuffer;
  *colorRecord = reinterpret_cast<ColorRecord *>(saveColorRecord);
  return RESULT_OK;
}

// The rows take different paths through the encoder: 00 00 becomes the single run byte 02, while
// 12 34 becomes the literal 80 02 12 34.
int32_t fetchTwoRows(BitmapRecord *, ConvertContext, uint8_t *rowBuffer, int32_t index, int32_t, int32_t, intptr_t,
                     intptr_t, ColorRecord *) {
  rowBuffer[0] = index == 0 ? 0x00 : 0x12;
  rowBuffer[1] = index == 0 ? 0x00 : 0x34;
  return RESULT_OK;
}

int32_t finishTwoRows(BitmapRecord *, ConvertContext *, int32_t *, uint8_t **, ColorRecord **) {
  ++finishCalls;
  return RESULT_OK;
}

TEST(ModuleBoundaryTest, SavesThroughTheLoadedModule) {
  testkernel::reset();
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  auto save = symbol<decltype(&fltSave)>(module, "fltSave");
  ASSERT_NE(save, nullptr);

  BitmapRecord bitmap{};
  bitmap.width = 16;
  bitmap.height = 2;
  bitmap.bitsPerPixel = 1;
  // The callbacks stand in the order prepare, finish, fetch, not in the order they are used.
  SaveRequest request{"out.img", &bitmap, 1, 0, 0, 0, prepareTwoRows, finishTwoRows, fetchTwoRows};
  ASSERT_EQ(save(&request), RESULT_OK);
  EXPECT_EQ(finishCalls, 1);
  // The module's file went to this process's kernel.
  EXPECT_EQ(testkernel::fileBytes("out.img"), imgfiles::file(imgfiles::header(16, 2), {0x02, 0x80, 0x02, 0x12, 0x34}));
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

TEST(ModuleBoundaryTest, RefusesNullRecordsAndCallbacksThroughTheLoadedModule) {
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  const badrequests::EntryPoints entries{symbol<decltype(&fltInfo)>(module, "fltInfo"),
                                         symbol<decltype(&fltLoad)>(module, "fltLoad"),
                                         symbol<decltype(&fltSave)>(module, "fltSave")};
  // A missing export must stop the test here, before the shared checks call through a null
  // pointer.
  ASSERT_NE(entries.info, nullptr);
  ASSERT_NE(entries.load, nullptr);
  ASSERT_NE(entries.save, nullptr);
  badrequests::expectAllRefused(entries);
}

// dlsym on a module handle also searches the libraries the module depends on, so these names must
// be absent there too. The second is the Itanium C++ mangling of img::probe(ProbeRequest *).
TEST(ModuleBoundaryTest, ExposesNoCodecInternals) {
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  EXPECT_EQ(findSymbol(module, "lstrcpyA"), nullptr);
  EXPECT_EQ(findSymbol(module, "_ZN3img5probeEP12ProbeRequest"), nullptr);
}

}  // namespace
