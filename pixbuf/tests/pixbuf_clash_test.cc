// SPDX-License-Identifier: MIT
// A program with krn services of its own (it links the reference kernel)
// and a filter module of its own, which then opens GEM IMG files through
// gdk-pixbuf. The loader must not bind its module to the program's kernel,
// nor put its kernel where the program's module would bind to it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"
#include "pixbuf/tests/pixbuf_test_support.h"

using namespace pixbuftest;

namespace {

const std::string kSample = std::string(PIXBUF_TEST_SAMPLES) + "/desktop.img";

// The program's own module over its own kernel and a real file.
int32_t probeWithOwnModule(decltype(&fltInfo) info, ImageFileInfo &description) {
  const int32_t handle = krnOpen(kSample.c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  if (handle < 0) return RESULT_OPEN_FAILED;
  ProbeRequest request{nullptr, handle, &description};
  const int32_t result = info(&request);
  krnClose(handle);
  return result;
}

TEST(PixbufClash, ProgramsOwnKernelAndModuleStayTheirs) {
#ifdef PIXBUF_TEST_SANITIZED
  GTEST_SKIP() << "a private link-map namespace cannot hold a second sanitizer runtime";
#endif
  void *module = dlopen(PIXBUF_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto info = reinterpret_cast<decltype(&fltInfo)>(dlsym(module, "fltInfo"));
  ASSERT_NE(info, nullptr);
  ImageFileInfo before{};
  ASSERT_EQ(probeWithOwnModule(info, before), RESULT_OK);

  GError *error = nullptr;
  const Pixbuf pixbuf(gdk_pixbuf_new_from_file(kSample.c_str(), &error));
  const Error owned(error);
  ASSERT_TRUE(pixbuf) << error->message;
  EXPECT_TRUE(pictureOf(pixbuf.get()) == gemimgDecode(kSample, "clash"));

  // The program's module still reads real files through the program's kernel.
  ImageFileInfo after{};
  EXPECT_EQ(probeWithOwnModule(info, after), RESULT_OK);
  EXPECT_EQ(after.width, before.width);
  // And the loader's kernel stayed out of the program's global scope.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "memoryKernelReleasePalette"), nullptr);
  dlclose(module);
}

}  // namespace

int main(int argc, char **argv) {
  useBuiltLoader();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
