// SPDX-License-Identifier: MIT
// The plugin's kernel and module stay its own. Qt opens plugins with local
// binding, and the module takes its krn services from the global scope: a
// program with krn services of its own (it links the reference kernel) and
// a filter module of its own then opens GEM IMG files through Qt. The plugin
// must not bind its module to the program's kernel, nor put its kernel or
// module where the program's module would bind to them.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <string>

#include "imgfilter/records.h"
#include "plugin/tests/programs_own_module.h"

namespace {

const std::string kSample = QT_TEST_SAMPLES "/desktop.img";

// Whether the process has mapped a file whose name holds name.
bool mapped(const char *name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// Qt asks every plugin about a file it cannot place by name. Until one is
// a GEM IMG file, the plugin loads neither kernel nor module (each load takes
// one of the process's few link-map namespaces). Run alone, as ctest runs it.
TEST(GemPluginScope, OtherPicturesLeaveTheModuleUnloaded) {
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  const QString path = QStringLiteral(QT_TEST_SCRATCH "/png-without-extension");
  ASSERT_TRUE(picture.save(path, "png"));
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), "png");
  EXPECT_FALSE(reader.read().isNull());
  EXPECT_FALSE(mapped("libimgmemory-kernel"));
  EXPECT_FALSE(mapped("libimgfilter"));
}

TEST(GemPluginScope, TheProgramsOwnKernelAndModuleStayTheirs) {
#ifdef QT_TEST_SANITIZED
  GTEST_SKIP() << "a private link-map namespace cannot hold a second sanitizer runtime";
#endif
  const plugintest::ProgramsOwnModule own(QT_TEST_MODULE);
  ASSERT_NE(own.library(), nullptr) << dlerror();
  ASSERT_NE(own.info(), nullptr);
  ImageFileInfo before{};
  ASSERT_EQ(own.probe(kSample, before), RESULT_OK);

  QImageReader reader(QString::fromStdString(kSample));
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.size(), QSize(before.width, before.height));

  // The program's module still reads real files through the program's kernel.
  ImageFileInfo after{};
  EXPECT_EQ(own.probe(kSample, after), RESULT_OK);
  EXPECT_EQ(after.width, before.width);
  // And the plugin's kernel stayed out of the program's global scope.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "memoryKernelReleasePalette"), nullptr);
}

// A program without krn services of its own: after a read through the
// plugin, there are still none in its scope, nor a module.
TEST(GemPluginScope, AReadLeavesNoKernelInTheProgramsScope) {
#ifdef QT_TEST_SANITIZED
  GTEST_SKIP() << "a sanitized build shares the program's scope";
#endif
  void *self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  const QImage image(QString::fromStdString(kSample));
  ASSERT_FALSE(image.isNull());
  // This program links the reference kernel, so krnOpen is its own; the
  // plugin's kernel and module have symbols of their own to look for.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "memoryKernelReleasePalette"), nullptr);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "fltLoad"), nullptr);
  EXPECT_EQ(dlsym(self, "fltLoad"), nullptr);
  dlclose(self);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  QCoreApplication::setLibraryPaths({QStringLiteral(QT_TEST_PLUGIN_PATH)});
  QDir().mkpath(QStringLiteral(QT_TEST_SCRATCH));
  return RUN_ALL_TESTS();
}
