// SPDX-License-Identifier: MIT
// A program without krn services of its own loads a GEM IMG file through
// gdk-pixbuf, then a plugin that links the reference kernel and opens the
// filter module itself. The loader's kernel and module must stay out of
// everything the program and the plugin can reach.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "imgfilter/records.h"
#include "pixbuf/tests/pixbuf_test_support.h"

using namespace pixbuftest;

namespace {

const std::string kSample = std::string(PIXBUF_TEST_SAMPLES) + "/desktop.img";

using ProbeFn = int32_t (*)(const char *, const char *, const char *, ImageFileInfo *);

TEST(PixbufScope, ALaterPluginFindsTheProcessAsItWouldWithoutTheLoader) {
#ifdef PIXBUF_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer build shares its scope: a namespace cannot hold a second sanitizer runtime";
#endif
  GError *error = nullptr;
  const Pixbuf pixbuf(gdk_pixbuf_new_from_file(kSample.c_str(), &error));
  const Error owned(error);
  ASSERT_TRUE(pixbuf) << error->message;

  EXPECT_EQ(dlsym(RTLD_DEFAULT, "krnOpen"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "memoryKernelReleasePalette"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "fltInfo"), nullptr);

  void *plugin = dlopen(PIXBUF_TEST_REFERENCE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto probe = reinterpret_cast<ProbeFn>(dlsym(plugin, "referencePluginProbe"));
  ASSERT_NE(probe, nullptr);
  ImageFileInfo info{};
  EXPECT_EQ(probe(PIXBUF_TEST_REFERENCE_KERNEL, PIXBUF_TEST_MODULE, kSample.c_str(), &info), RESULT_OK);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 200);
  dlclose(plugin);
}

}  // namespace

int main(int argc, char **argv) {
  useBuiltLoader();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
