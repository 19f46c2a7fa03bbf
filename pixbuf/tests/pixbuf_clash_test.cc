// SPDX-License-Identifier: MIT
// A program with krn services of its own (it links the reference kernel)
// and a filter module of its own, which then opens GEM IMG files through
// gdk-pixbuf. The loader must not bind its module to the program's kernel,
// nor put its kernel where the program's module would bind to it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "imgfilter/records.h"
#include "pixbuf/tests/pixbuf_test_support.h"
#include "plugin/tests/programs_own_module.h"

using namespace pixbuftest;

namespace {

const std::string kSample = std::string(PIXBUF_TEST_SAMPLES) + "/desktop.img";

TEST(PixbufClash, ProgramsOwnKernelAndModuleStayTheirs) {
#ifdef PIXBUF_TEST_SANITIZED
  GTEST_SKIP() << "a private link-map namespace cannot hold a second sanitizer runtime";
#endif
  const plugintest::ProgramsOwnModule own(PIXBUF_TEST_MODULE);
  ASSERT_NE(own.library(), nullptr) << dlerror();
  ASSERT_NE(own.info(), nullptr);
  ImageFileInfo before{};
  ASSERT_EQ(own.probe(kSample, before), RESULT_OK);

  GError *error = nullptr;
  const Pixbuf pixbuf(gdk_pixbuf_new_from_file(kSample.c_str(), &error));
  const Error owned(error);
  ASSERT_TRUE(pixbuf) << error->message;
  EXPECT_TRUE(pictureOf(pixbuf.get()) == gemimgDecode(kSample, "clash"));

  // The program's module still reads real files through the program's kernel.
  ImageFileInfo after{};
  EXPECT_EQ(own.probe(kSample, after), RESULT_OK);
  EXPECT_EQ(after.width, before.width);
  // And the loader's kernel stayed out of the program's global scope.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "memoryKernelReleasePalette"), nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  useBuiltLoader();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
