// SPDX-License-Identifier: MIT
// The Qt image-format plugin under the real Qt: found by Qt's own plugin
// loading from the build tree, read and written through QImageReader and
// QImageWriter, and checked against gemimg and Netpbm's GEM IMG tools.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QImageWriter>
#include <QPluginLoader>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QtGlobal>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ximg_files.h"

namespace {

QString scratchPath(const QString &name) { return QStringLiteral(QT_TEST_SCRATCH "/") + name; }
QString samplePath(const char *name) { return QStringLiteral(QT_TEST_SAMPLES "/") + QLatin1String(name); }

QByteArray hexBytes(const char *hex) { return QByteArray::fromHex(QByteArray(hex)); }

// An eight-word header: one plane or four, pattern length 1, 85 x 85
// micrometre pixels.
QByteArray header(int planes, int width, int height) {
  QByteArray bytes = hexBytes("0001 0008 0000 0001 0055 0055 0000 0000");
  bytes[5] = static_cast<char>(planes);
  bytes[12] = static_cast<char>(width >> 8);
  bytes[13] = static_cast<char>(width & 0xFF);
  bytes[14] = static_cast<char>(height >> 8);
  bytes[15] = static_cast<char>(height & 0xFF);
  return bytes;
}

QString writeFile(const QString &name, const QByteArray &bytes) {
  QString path = scratchPath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  EXPECT_EQ(file.write(bytes), bytes.size());
  return path;
}

// Runs a program; its standard output, or a failed test.
QByteArray run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) {
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
  process.write(input);
  process.closeWriteChannel();
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

// Every pixel of two images, as colours, or the first that differs.
::testing::AssertionResult samePixels(const QImage &actual, const QImage &expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.width() << " x " << actual.height() << ", expected "
                                         << expected.width() << " x " << expected.height();
  }
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      if (actual.pixel(x, y) != expected.pixel(x, y)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << actual.pixel(x, y)
                                             << ", expected " << expected.pixel(x, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// What gemimg decode makes of a file, as Netpbm, read by Qt's own reader.
QImage decodedByGemimg(const QString &path) {
  const QByteArray pnm =
      run(QStringLiteral(QT_TEST_GEMIMG), {QStringLiteral("decode"), path, QStringLiteral("-o"), QStringLiteral("-"),
                                           QStringLiteral("--format"), QStringLiteral("pnm")});
  QImage image;
  EXPECT_TRUE(image.loadFromData(pnm)) << "gemimg decode " << path.toStdString();
  return image;
}

// A random bilevel picture as a raw PBM.
QByteArray randomPbm(int width, int height, quint32 seed) {
  QByteArray pbm = QStringLiteral("P4\n%1 %2\n").arg(width).arg(height).toLatin1();
  QRandomGenerator random(seed);
  const int rowBytes = (width + 7) / 8;
  for (int y = 0; y < height; ++y) {
    // Runs of one value as well as noise, so that every kind of record occurs.
    const bool noisy = y % 3 == 0;
    for (int i = 0; i < rowBytes; ++i) {
      pbm.append(static_cast<char>(noisy ? random.bounded(256) : (i / 7 % 2 == 0 ? 0xFF : 0x00)));
    }
  }
  return pbm;
}

// Messages of the plugin's logging category, kept while a test looks.
class PluginMessages {
 public:
  PluginMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages().clear();
    previous_ = qInstallMessageHandler(&PluginMessages::keep);
  }
  ~PluginMessages() { qInstallMessageHandler(previous_); }
  PluginMessages(const PluginMessages &) = delete;
  PluginMessages &operator=(const PluginMessages &) = delete;

  // Whether a message holds text; else the messages, to show.
  ::testing::AssertionResult said(const QString &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const QString all = messages().join(QLatin1Char('\n'));
    if (all.contains(text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no message says \"" << text.toStdString() << "\"; the plugin said:\n"
                                         << all.toStdString();
  }

 private:
  static QStringList &messages() {
    static QStringList kept;
    return kept;
  }
  static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    Q_UNUSED(type);
    if (context.category != nullptr && QByteArray(context.category) == "gemimg.imageformats.gem") {
      std::lock_guard<std::mutex> lock(mutex_);
      messages().append(message);
    }
  }
  static std::mutex mutex_;
  QtMessageHandler previous_ = nullptr;
};
std::mutex PluginMessages::mutex_;

// The plugin as Qt loaded it from the build tree.
QImageIOPlugin *builtPlugin() {
  static QPluginLoader loader(QStringLiteral(QT_TEST_PLUGIN_PATH "/imageformats/libgemimg.so"));
  return qobject_cast<QImageIOPlugin *>(loader.instance());
}

// ---- Registration and recognition ------------------------------------------

TEST(GemPluginRegistration, QtListsTheFormatAndItsMimeType) {
  const QList<QByteArray> readable = QImageReader::supportedImageFormats();
  EXPECT_TRUE(readable.contains("gem"));
  EXPECT_TRUE(readable.contains("img"));
  EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("gem"));
  EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-gem"));
  EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-gem"));
}

TEST(GemPluginRecognition, AFileWithoutExtensionIsReadByItsContent) {
  QFile::remove(scratchPath(QStringLiteral("desktop")));
  ASSERT_TRUE(QFile::copy(samplePath("desktop.img"), scratchPath(QStringLiteral("desktop"))));
  QFile file(scratchPath(QStringLiteral("desktop")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QImageIOPlugin *plugin = builtPlugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(plugin->capabilities(&file, QByteArray()) & QImageIOPlugin::CanRead);
  EXPECT_TRUE(plugin->capabilities(&file, "img") & QImageIOPlugin::CanRead);
  EXPECT_EQ(file.pos(), 0);
  file.close();
  QImageReader reader(scratchPath(QStringLiteral("desktop")));
  EXPECT_TRUE(reader.canRead());
  EXPECT_EQ(reader.format(), "gem");
  const QImage image = reader.read();
  EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();

  // A device with no name at all.
  QFile sample(samplePath("colours.img"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  QByteArray bytes = sample.readAll();
  QBuffer buffer(&bytes);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  QImageReader fromBuffer(&buffer);
  EXPECT_EQ(fromBuffer.format(), "gem");
  EXPECT_FALSE(fromBuffer.read().isNull()) << fromBuffer.errorString().toStdString();
}

struct NotGemCase {
  const char *name;
  QByteArray bytes;
};

void PrintTo(const NotGemCase &which, std::ostream *out) { *out << which.name; }

class GemPluginRefusal : public ::testing::TestWithParam<NotGemCase> {};

// None of these is a GEM IMG file the module reads: the plugin claims none,
// neither by content nor by the .img suffix.
TEST_P(GemPluginRefusal, ClaimsNoFileThatIsNotGem) {
  const NotGemCase &which = GetParam();
  const QString path = writeFile(QLatin1String(which.name), which.bytes);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_NE(QImageReader::imageFormat(&file), "gem");
  QImageIOPlugin *plugin = builtPlugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_FALSE(plugin->capabilities(&file, "img") & QImageIOPlugin::CanRead);
  EXPECT_FALSE(plugin->capabilities(&file, QByteArray()) & QImageIOPlugin::CanRead);
  file.close();
  QImageReader reader(path);
  EXPECT_NE(reader.format(), "gem");
  EXPECT_TRUE(reader.read().isNull());
}

INSTANTIATE_TEST_SUITE_P(
    NotGem, GemPluginRefusal,
    ::testing::Values(
        NotGemCase{"empty.img", {}}, NotGemCase{"text.img", "GEM IMG, honestly: not a picture\n"},
        NotGemCase{"zeros.img", QByteArray(1 << 20, '\0')},
        NotGemCase{"disk.img", hexBytes("eb3c906d6b66732e666174000204010002000200") + QByteArray(4096, '\0')},
        NotGemCase{"cut-header.img", header(1, 16, 16).left(10)},
        NotGemCase{"eight-planes.img",
                   [] {
                     QByteArray bytes = header(8, 16, 16);
                     return bytes + hexBytes("8002ffff");
                   }()},
        NotGemCase{"version-2", hexBytes("0002 0008 0001 0001 0055 0055 0010 0001 8002ffff")},
        NotGemCase{"extended-header.img", hexBytes("0001 003b 0001 0001 0055 0055 0010 0001") + QByteArray(200, '\0')}),
    [](const ::testing::TestParamInfo<NotGemCase> &info) {
      std::string name = info.param.name;
      for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(GemPluginRecognition, APngNamedImgIsStillReadAsPng) {
  QImage picture(8, 4, QImage::Format_RGB32);
  picture.fill(qRgb(10, 200, 30));
  const QString path = scratchPath(QStringLiteral("picture.img"));
  ASSERT_TRUE(picture.save(path, "png"));
  QImageReader reader(path);
  EXPECT_EQ(reader.format(), "png");
  const QImage image = reader.read();
  EXPECT_TRUE(samePixels(image.convertToFormat(QImage::Format_RGB32), picture));
}

// ---- Reading -----------------------------------------------------------------

struct PictureCase {
  const char *name;
  QString (*make)();  // the file's path, made when the test runs
};

void PrintTo(const PictureCase &which, std::ostream *out) { *out << which.name; }

class GemPluginPixels : public ::testing::TestWithParam<PictureCase> {};

TEST_P(GemPluginPixels, EqualGemimgDecode) {
  const QString path = GetParam().make();
  QImageReader reader(path);
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_TRUE(samePixels(image.convertToFormat(QImage::Format_RGB32),
                         decodedByGemimg(path).convertToFormat(QImage::Format_RGB32)));
}

// The tests' XIMG file of that name, readable or refused.
QString ximgFile(const char *name) {
  QByteArray bytes;
  const auto keep = [&](const char *fileName, const ximgfiles::Picture &picture) {
    if (std::string(fileName) != name) return;
    const ximgfiles::Bytes file = ximgfiles::file(picture);
    bytes = QByteArray(reinterpret_cast<const char *>(file.data()), static_cast<int>(file.size()));
  };
  for (const auto &file : ximgfiles::sampleFiles()) keep(file.name, file.picture);
  for (const auto &file : ximgfiles::refusedFiles()) keep(file.name, file.picture);
  EXPECT_FALSE(bytes.isEmpty()) << name;
  return writeFile(QStringLiteral("ximg-") + QLatin1String(name), bytes);
}

// Files that Netpbm's pbmtogem wrote, of widths on and off a byte.
QString pbmtogemFile(int width, int height, quint32 seed) {
  const QString name = QStringLiteral("pbmtogem-%1x%2.img").arg(width).arg(height);
  return writeFile(name, run(QStringLiteral("pbmtogem"), {}, randomPbm(width, height, seed)));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, GemPluginPixels,
    ::testing::Values(PictureCase{"desktop", [] { return samplePath("desktop.img"); }},
                      PictureCase{"colours", [] { return samplePath("colours.img"); }},
                      PictureCase{"pbmtogem_64x40", [] { return pbmtogemFile(64, 40, 1); }},
                      PictureCase{"pbmtogem_333x17", [] { return pbmtogemFile(333, 17, 2); }},
                      PictureCase{"pbmtogem_1x1", [] { return pbmtogemFile(1, 1, 3); }},
                      PictureCase{"ximg_sixteen", [] { return ximgFile("sixteen.img"); }},
                      PictureCase{"ximg_narrow", [] { return ximgFile("narrow.img"); }},
                      PictureCase{"ximg_dark", [] { return ximgFile("dark.img"); }},
                      PictureCase{"ximg_one_plane_colours", [] { return ximgFile("one-plane-colours.img"); }},
                      PictureCase{"ximg_one_plane_inverse", [] { return ximgFile("one-plane-inverse.img"); }}),
    [](const ::testing::TestParamInfo<PictureCase> &info) { return std::string(info.param.name); });

TEST(GemPluginReading, SizeAndFormatAreKnownBeforeTheRead) {
  struct Case {
    const char *sample;
    QSize size;
    QImage::Format format;
  };
  for (const Case &which : {Case{"desktop.img", {320, 200}, QImage::Format_Mono},
                            Case{"colours.img", {256, 128}, QImage::Format_Indexed8}}) {
    SCOPED_TRACE(which.sample);
    QImageReader reader(samplePath(which.sample));
    EXPECT_EQ(reader.size(), which.size);
    EXPECT_EQ(reader.imageFormat(), which.format);
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), which.size);
    EXPECT_EQ(image.format(), which.format);
    // 85 micrometres a pixel.
    EXPECT_EQ(image.dotsPerMeterX(), 11765);
    EXPECT_EQ(image.dotsPerMeterY(), 11765);
  }
}

// A device that can only be read forward, as a pipe or a network reply.
class ForwardOnlyBuffer : public QBuffer {
 public:
  using QBuffer::QBuffer;
  bool isSequential() const override { return true; }
};

TEST(GemPluginReading, ASequentialDeviceIsReadAsAFileIs) {
  QFile sample(samplePath("colours.img"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  QByteArray bytes = sample.readAll();
  ForwardOnlyBuffer device(&bytes);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  QImageReader reader(&device);
  EXPECT_EQ(reader.format(), "gem");
  EXPECT_EQ(reader.size(), QSize(256, 128));
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_TRUE(samePixels(image, QImage(samplePath("colours.img"))));
}

// Programs read on several threads at once (Gwenview makes its thumbnails
// so): every read gives the same picture.
TEST(GemPluginReading, ReadsOnManyThreadsAtOnceAllSucceed) {
  const QImage expected(samplePath("colours.img"));
  ASSERT_FALSE(expected.isNull());
  constexpr int kThreads = 32;
  constexpr int kReads = 8;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&good, &expected, t] {
      for (int i = 0; i < kReads; ++i) {
        QImageReader reader(samplePath(t % 2 == 0 ? "colours.img" : "desktop.img"));
        if (t % 4 == 1) reader.setScaledSize(QSize(64, 40));
        const QImage image = reader.read();
        if (t % 2 == 0 ? image == expected : !image.isNull()) ++good[t];
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kReads) << "thread " << t;
}

// An XIMG file keeps its own header's words: its pixel size and, scaled,
// its own colours.
TEST(GemPluginReading, AnXimgFileKeepsItsPixelSizeAndItsColours) {
  const QString path = ximgFile("sixteen.img");
  QImageReader reader(path);
  EXPECT_EQ(reader.size(), QSize(40, 12));
  EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  // 42 x 21 micrometres.
  EXPECT_EQ(image.dotsPerMeterX(), 23810);
  EXPECT_EQ(image.dotsPerMeterY(), 47619);
  QImageReader enlarging(path);
  enlarging.setScaledSize(QSize(80, 24));
  const QImage enlarged = enlarging.read();
  ASSERT_FALSE(enlarged.isNull());
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 80; ++x) ASSERT_EQ(enlarged.pixel(x, y), image.pixel(x / 2, y / 2)) << x << ", " << y;
  }
}

TEST(GemPluginReading, DotsPerMetreFollowThePixelSize) {
  // A 200 x 50 micrometre pixel; and a header that gives no size.
  QByteArray bytes = header(1, 16, 1) + hexBytes("8002f00f");
  bytes[8] = 0;
  bytes[9] = static_cast<char>(200);
  bytes[10] = 0;
  bytes[11] = 50;
  const QImage sized(writeFile(QStringLiteral("pixel-size.img"), bytes));
  EXPECT_EQ(sized.dotsPerMeterX(), 5000);
  EXPECT_EQ(sized.dotsPerMeterY(), 20000);
  bytes[9] = 0;
  bytes[11] = 0;
  const QImage unsized(writeFile(QStringLiteral("no-pixel-size.img"), bytes));
  ASSERT_FALSE(unsized.isNull());
  // Qt's own default, as for any picture that says nothing.
  EXPECT_EQ(unsized.dotsPerMeterX(), QImage(1, 1, QImage::Format_Mono).dotsPerMeterX());
}

// A scaled read averages what each target pixel covers.
TEST(GemPluginScaling, TargetPixelsAverageTheirSourcePixels) {
  // 16 x 4: the left half black, the right half alternating columns, so
  // that halving each side gives black and a 50 % grey.
  QByteArray bytes = header(1, 16, 4);
  for (int y = 0; y < 4; ++y) bytes += hexBytes("8002ff55");
  const QString path = writeFile(QStringLiteral("halves.img"), bytes);
  QImageReader reader(path);
  reader.setScaledSize(QSize(2, 2));
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(image.size(), QSize(2, 2));
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(image.pixel(0, y), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, y), qRgb(128, 128, 128));
  }
  // Enlarged, every source pixel becomes a block of its own colour.
  QImageReader enlarging(samplePath("colours.img"));
  enlarging.setScaledSize(QSize(512, 256));
  const QImage enlarged = enlarging.read();
  const QImage original(samplePath("colours.img"));
  ASSERT_FALSE(enlarged.isNull());
  for (int y = 0; y < 256; y += 37) {
    for (int x = 0; x < 512; x += 13) ASSERT_EQ(enlarged.pixel(x, y), original.pixel(x / 2, y / 2)) << x << ", " << y;
  }
}

// A GEM IMG file of width x height, blank, in 255-fold replications of one
// scan line: a few kilobytes for a huge picture.
QByteArray blankPicture(int planes, int width, int height) {
  QByteArray line;
  const int rowBytes = (width + 7) / 8;
  for (int plane = 0; plane < planes; ++plane) {
    for (int left = rowBytes; left > 0; left -= 127) line.append(static_cast<char>(std::min(left, 127)));
  }
  QByteArray bytes = header(planes, width, height);
  for (int left = height; left > 0; left -= 255) {
    bytes += hexBytes("0000ff");
    bytes.append(static_cast<char>(std::min(left, 255)));
    bytes += line;
  }
  return bytes;
}

// Peak resident memory of a read in a process of its own, in KiB.
long peakKiBOfRead(const QString &path, const QString &scaledSize, int *exitStatus) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("QT_PLUGIN_PATH", QT_TEST_PLUGIN_PATH, 1);
    const QByteArray file = path.toLocal8Bit();
    const QByteArray size = scaledSize.toLatin1();
    execl(QT_TEST_READ_TOOL, QT_TEST_READ_TOOL, file.constData(), size.isEmpty() ? nullptr : size.constData(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage.ru_maxrss;
}

TEST(GemPluginScaling, AThumbnailOfAHugePictureCostsAboutTheThumbnail) {
#ifdef QT_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory hides the plugin's";
#endif
  // 65535 x 65535 in sixteen colours: 4 GiB as an 8-bit image.
  const QString huge = writeFile(QStringLiteral("huge.img"), blankPicture(4, 65535, 65535));
  const QString small = samplePath("desktop.img");
  int status = -1;
  const long baseline = peakKiBOfRead(small, QString(), &status);
  ASSERT_EQ(status, 0);
  const long thumbnail = peakKiBOfRead(huge, QStringLiteral("256x256"), &status);
  ASSERT_EQ(status, 0);
  // The module's buffers, the file and the thumbnail are well under this.
  EXPECT_LT(thumbnail - baseline, 32 * 1024) << "baseline " << baseline << " KiB, thumbnail " << thumbnail << " KiB";
}

// Sets the reader's allocation limit, in MiB, for as long as it lives.
class AllocationLimit {
 public:
  explicit AllocationLimit(int mebibytes) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    previous_ = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(mebibytes);
#else
    qputenv("QT_IMAGEIO_MAXALLOC", QByteArray::number(mebibytes));
#endif
  }
  ~AllocationLimit() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(previous_);
#else
    qunsetenv("QT_IMAGEIO_MAXALLOC");
#endif
  }
  AllocationLimit(const AllocationLimit &) = delete;
  AllocationLimit &operator=(const AllocationLimit &) = delete;

 private:
  int previous_ = 0;
};

// The file's data is held under the allocation limit as well: data that
// goes on past it fails with that reason, and a picture that ends before
// it is read whatever follows.
TEST(GemPluginReading, TheFilesDataIsHeldWithinTheAllocationLimit) {
  // 8192 x 2048 in literal runs: 2 MiB of rows.
  QByteArray row;
  for (int left = 1024; left > 0; left -= 255) {
    row += hexBytes("80");
    row.append(static_cast<char>(std::min(left, 255)));
    row += QByteArray(std::min(left, 255), '\x5a');
  }
  QByteArray bytes = header(1, 8192, 2048);
  for (int y = 0; y < 2048; ++y) bytes += row;
  const QString large = writeFile(QStringLiteral("large-data.img"), bytes);
  // A small picture, then 2 MiB of something else.
  const QString padded =
      writeFile(QStringLiteral("padded.img"), header(1, 16, 1) + hexBytes("8002ffff") + QByteArray(2 << 20, '\x11'));

  const AllocationLimit limit(1);
  const PluginMessages messages;
  QImageReader reader(large);
  reader.setScaledSize(QSize(64, 16));
  EXPECT_TRUE(reader.read().isNull());
  EXPECT_TRUE(messages.said(
      QStringLiteral("large-data.img: the picture's data goes on past the reader's allocation limit of 1 MiB")));
  QImageReader paddedReader(padded);
  EXPECT_FALSE(paddedReader.read().isNull()) << paddedReader.errorString().toStdString();
}

// ---- Writing -----------------------------------------------------------------

// gemtopnm's reading of a file the plugin wrote, as a Qt image.
QImage readByGemtopnm(const QString &path) {
  QImage image;
  EXPECT_TRUE(image.loadFromData(run(QStringLiteral("gemtopnm"), {path})));
  return image;
}

TEST(GemPluginWriting, GemtopnmReadsTheImagesPixels) {
  struct Case {
    const char *name;
    QImage image;
    QImage expected;
  };
  const QImage mono = QImage::fromData(randomPbm(203, 31, 7));
  // Black and white, some of the white as transparency laid over white.
  QImage alpha(97, 13, QImage::Format_ARGB32);
  QImage alphaOverWhite(alpha.size(), QImage::Format_RGB32);
  for (int y = 0; y < alpha.height(); ++y) {
    for (int x = 0; x < alpha.width(); ++x) {
      const bool black = (x * 7 + y * 3) % 5 < 2;
      alpha.setPixel(x, y, black ? qRgba(0, 0, 0, 255) : (x % 2 == 0 ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 0)));
      alphaOverWhite.setPixel(x, y, black ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  for (const Case &which : {Case{"mono", mono, mono}, Case{"alpha", alpha, alphaOverWhite}}) {
    SCOPED_TRACE(which.name);
    ASSERT_FALSE(which.image.isNull());
    const QString path = scratchPath(QLatin1String(which.name) + QStringLiteral(".img"));
    QImageWriter writer(path);
    ASSERT_TRUE(writer.write(which.image)) << writer.errorString().toStdString();
    EXPECT_TRUE(samePixels(readByGemtopnm(path).convertToFormat(QImage::Format_RGB32),
                           which.expected.convertToFormat(QImage::Format_RGB32)));
  }
}

// Quality chooses the threshold, 0 to 100 for 0 to 255; the file is then
// byte for byte gemimg encode's with that threshold.
TEST(GemPluginWriting, QualityIsGemimgEncodesThreshold) {
  QImage grey(256, 3, QImage::Format_Grayscale8);
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) grey.scanLine(y)[x] = static_cast<uchar>(x);
  }
  const QString pgm = scratchPath(QStringLiteral("ramp.pgm"));
  ASSERT_TRUE(grey.save(pgm, "pgm"));
  struct Case {
    int quality;
    int threshold;
  };
  for (const Case &which : {Case{-1, 128}, Case{50, 128}, Case{0, 0}, Case{25, 64}, Case{100, 255}}) {
    SCOPED_TRACE(which.quality);
    QBuffer written;
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    QImageWriter writer(&written, "gem");
    writer.setQuality(which.quality);
    ASSERT_TRUE(writer.write(grey)) << writer.errorString().toStdString();
    const QByteArray encoded =
        run(QStringLiteral(QT_TEST_GEMIMG), {QStringLiteral("encode"), pgm, QStringLiteral("-o"), QStringLiteral("-"),
                                             QStringLiteral("--threshold"), QString::number(which.threshold)});
    EXPECT_EQ(written.data(), encoded);
  }
}

// A write that the device refuses fails with its reason, also when the
// file's buffer holds the last blocks until QImageWriter is done.
TEST(GemPluginWriting, AFailedWriteFailsWithTheDevicesReason) {
  if (!QFile::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full here";
  QImage picture(640, 480, QImage::Format_RGB32);
  picture.fill(Qt::black);
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(buffered ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Unbuffered));
    const PluginMessages messages;
    QImageWriter writer(&full, "gem");
    EXPECT_FALSE(writer.write(picture));
    EXPECT_TRUE(messages.said(QStringLiteral("full: cannot write: No space left on device")));
  }
}

TEST(GemPluginWriting, APictureTooLargeForTheFormatFailsWithAMessage) {
  const PluginMessages messages;
  QBuffer written;
  ASSERT_TRUE(written.open(QIODevice::WriteOnly));
  QImageWriter writer(&written, "gem");
  EXPECT_FALSE(writer.write(QImage(65536, 1, QImage::Format_Mono)));
  EXPECT_TRUE(messages.said(QStringLiteral("too large for a GEM IMG file")));
}

// ---- Failures ----------------------------------------------------------------

TEST(GemPluginFailures, AFailedReadGivesANullImageAnErrorAndTheWordsInTheLog) {
  struct Case {
    const char *name;
    QByteArray bytes;
    const char *words;
  };
  const Case cases[] = {
      {"cut.img", header(1, 16, 3) + hexBytes("80021234 80025678 80"),
       "truncated or corrupt row data after row 2 of 3"},
      {"overshoot.img", header(1, 16, 2) + hexBytes("0302"), "truncated or corrupt row data in the first row"},
      {"no-pixels.img", header(1, 0, 5) + hexBytes("00000000"), "the picture has no pixels: 0 x 5"},
  };
  for (const Case &which : cases) {
    SCOPED_TRACE(which.name);
    const QString path = writeFile(QLatin1String(which.name), which.bytes);
    const PluginMessages messages;
    QImageReader reader(path);
    QImage image;
    EXPECT_FALSE(reader.read(&image));
    EXPECT_TRUE(image.isNull());
    EXPECT_FALSE(reader.errorString().isEmpty());
    EXPECT_TRUE(messages.said(QLatin1String(which.name) + QStringLiteral(": ") + QLatin1String(which.words)));
  }
}

// A program that names the format reads any file with the plugin; the log
// says why the module refuses one that is not for it.
TEST(GemPluginFailures, AFileReadAsGemByNameSaysWhyTheModuleRefusesIt) {
  struct Case {
    const char *name;
    QByteArray bytes;
    const char *words;
  };
  const Case cases[] = {
      {"eight-planes", header(8, 16, 1) + hexBytes("8002ffff"),
       "a GEM IMG file with 8 planes; only 1 and 4 planes are supported"},
      {"cut-header", header(1, 16, 1).left(10), "too short for a GEM IMG file (10 bytes)"},
      {"text", "GEM IMG, honestly: not a picture\n", "not a GEM IMG file"},
  };
  for (const auto &file : ximgfiles::refusedFiles()) {
    SCOPED_TRACE(file.name);
    const QString path = ximgFile(file.name);
    const PluginMessages messages;
    QImageReader byContent(path);
    EXPECT_NE(byContent.format(), "gem");
    QImageReader reader(path, "gem");
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_TRUE(messages.said(QStringLiteral("ximg-") + QLatin1String(file.name) + QStringLiteral(": ") +
                              QLatin1String(file.words)));
  }
  for (const Case &which : cases) {
    SCOPED_TRACE(which.name);
    const QString path = writeFile(QLatin1String(which.name), which.bytes);
    const PluginMessages messages;
    QImageReader reader(path, "gem");
    EXPECT_TRUE(reader.read().isNull());
    EXPECT_TRUE(messages.said(QLatin1String(which.name) + QStringLiteral(": ") + QLatin1String(which.words)));
  }
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  // The plugins of the build tree alone, whatever else is installed.
  QCoreApplication::setLibraryPaths({QStringLiteral(QT_TEST_PLUGIN_PATH)});
  QDir().mkpath(QStringLiteral(QT_TEST_SCRATCH));
  return RUN_ALL_TESTS();
}
