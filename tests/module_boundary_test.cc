// The built module, loaded by name as a host loads it. Its kernel services
// bind to the test kernel of this executable (on Windows, the test kernel's
// imgkernel.dll that this executable has already loaded).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <memory>
#include <string>
#include <type_traits>

#include "filter/records.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/test_kernel.h"

namespace {

// The system's library loader, as a host calls it.
#if defined(_WIN32)
struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser>;

Module openModule() { return Module(LoadLibraryA(IMGFILTER_MODULE_PATH)); }
void *findSymbol(const Module &module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(module.get(), name));
}
std::string loadError() { return "LoadLibrary failed with error " + std::to_string(GetLastError()); }
// The loader's own signature; x64 has a single calling convention.
using DllMainFn = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
#else
struct ModuleCloser {
  void operator()(void *module) const { dlclose(module); }
};
using Module = std::unique_ptr<void, ModuleCloser>;

Module openModule() { return Module(dlopen(IMGFILTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)); }
void *findSymbol(const Module &module, const char *name) { return dlsym(module.get(), name); }
std::string loadError() {
  const char *error = dlerror();
  return error == nullptr ? std::string() : std::string(error);
}
using DllMainFn = decltype(&DllMain);
#endif

template <typename Function>
Function symbol(const Module &module, const char *name) {
  return reinterpret_cast<Function>(findSymbol(module, name));
}

TEST(ModuleBoundaryTest, ProbesThroughTheLoadedModule) {
  testkernel::reset();
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  auto info = symbol<decltype(&fltInfo)>(module, "fltInfo");
  auto dllMain = symbol<DllMainFn>(module, "DllMain");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(dllMain, nullptr);
  // Process detach and attach, thread attach and detach alike.
  for (uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1) << reason;

  testkernel::putFile("a.img", imgfiles::header(640, 400, 4));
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
  std::vector<uint8_t> bytes = imgfiles::file(imgfiles::header(16, 2), {0x00, 0x00, 0xFF, 0x02, 0x80, 0x02, 0x0F, 0xF0});
  testkernel::putFile("b.img", bytes);
  loadhost::Host host;
  host.rowBytes = 2;
  host.probe = info;
  BitmapRecord bitmap{};
  bitmap.bitsPerPixel = 1;
  ASSERT_EQ(loadhost::load(load, host, "b.img", bitmap), RESULT_OK);
  ASSERT_EQ(host.rows.size(), 2u);
  EXPECT_EQ(host.rows[1].bytes, (std::vector<uint8_t>{0x0F, 0xF0}));
  EXPECT_EQ(host.rows[1].flags, ROW_FLAG_BASE | ROW_FLAG_LAST);
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

// A two-row conversion: rows 00 00 and 12 34, not inverted.
uint8_t saveRowBuffer[2];
uint8_t saveColorRecord[16];
int finishCalls = 0;

int32_t prepareTwoRows(BitmapRecord *, ConvertContext *, int32_t, int32_t *, uint8_t **rowBuffer, int32_t,
                       intptr_t, intptr_t, ColorRecord **colorRecord) {
  *rowBuffer = saveRowBuffer;
  *colorRecord = reinterpret_cast<ColorRecord *>(saveColorRecord);
  return RESULT_OK;
}

int32_t fetchTwoRows(BitmapRecord *, ConvertContext, uint8_t *rowBuffer, int32_t index, int32_t, int32_t,
                     intptr_t, intptr_t, ColorRecord *) {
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
  SaveRequest request{"out.img", &bitmap, 1, 0, 0, 0, prepareTwoRows, finishTwoRows, fetchTwoRows};
  ASSERT_EQ(save(&request), RESULT_OK);
  EXPECT_EQ(finishCalls, 1);
  // The module's file went to this process's kernel.
  EXPECT_EQ(testkernel::fileBytes("out.img"),
            imgfiles::file(imgfiles::header(16, 2), {0x02, 0x80, 0x02, 0x12, 0x34}));
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
}

TEST(ModuleBoundaryTest, ExposesNoCodecInternals) {
  Module module = openModule();
  ASSERT_TRUE(module) << loadError();
  EXPECT_EQ(findSymbol(module, "lstrcpyA"), nullptr);
  EXPECT_EQ(findSymbol(module, "_ZN3img5probeEP12ProbeRequest"), nullptr);
}

}  // namespace
