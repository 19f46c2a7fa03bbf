// SPDX-License-Identifier: MIT
#include "qt/gem/gem_handler.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImageReader>
#include <QVector>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "host/convert.h"
#include "host/raster.h"
#include "imgfilter/pixel_size.h"
#include "imgfilter/probe.h"
#include "imgfilter/text.h"
#include "plugin/input_bound.h"
#include "plugin/memory_kernel.h"
#include "plugin/module_binding.h"
#include "qt/gem/scaled_rows.h"

Q_LOGGING_CATEGORY(LOG_GEMPLUGIN, "gemimg.imageformats.gem", QtWarningMsg)

// The host's conversion record; the module reads only its invert byte.
struct ColorRecord {
  uint8_t bytes[16];
};

namespace {

// The module's input buffer and read size.
constexpr int32_t kReadBufferSize = 64 * 1024;
// The value with which a callback stops the module because the handler
// failed; the reason is kept in the session. Not one of the module's codes.
constexpr int32_t kHandlerStopped = -1000;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// The default allocation limit of Qt 6.4's image reader, in MiB, which
// Qt 5 gets too.
constexpr qint64 kDefaultAllocationLimit = 128;
#endif

// The module, or null (and the reason logged once) when it cannot be used.
const ModuleBinding *usableModule() {
  static const char *const kSearchDirectories[] = {GEMIMG_QT_MODULE_DIRECTORIES, nullptr};
  const ModuleBinding *module = moduleBinding(kSearchDirectories);
  if (module->failure == nullptr) return module;
  static std::once_flag logged;
  std::call_once(logged, [module] { qCWarning(LOG_GEMPLUGIN, "%s", module->failure); });
  return nullptr;
}

// The shared words for a result of the module's own.
QString resultWords(int32_t result) {
  const char *words = imgfilterResultText(result);
  return words != nullptr ? QString::fromUtf8(words)
                          : QStringLiteral("the filter module failed with result %1").arg(result);
}

// What a message is about: the file's name, or nothing for another kind of
// device.
std::string subjectOf(QIODevice *device) {
  if (const auto *file = qobject_cast<QFile *>(device)) return QFileInfo(file->fileName()).fileName().toStdString();
  return {};
}

// Logs "SUBJECT: REASON" as gemimg puts a failure.
void logFailure(const std::string &subject, const QString &reason) {
  qCWarning(LOG_GEMPLUGIN, "%s", gemimg::Failure::formatFailure(subject, reason.toStdString()).c_str());
}

// The most bytes a picture can take in the file (plugin/input_bound.h),
// and the slack.
qint64 inputLimit(const GemHeader &header) {
  const ImageFileInfo &info = header.info;
  const uint64_t need =
      imgpluginPictureBytes(static_cast<uint64_t>(header.headerBytes), static_cast<uint32_t>(info.width),
                            static_cast<uint32_t>(info.bitsPerPixel), static_cast<uint64_t>(info.height));
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<qint64>::max());
  return need > kMost - IMGPLUGIN_INPUT_SLACK ? std::numeric_limits<qint64>::max()
                                              : static_cast<qint64>(need + IMGPLUGIN_INPUT_SLACK);
}

// The reader's allocation limit in bytes, 0 for none: Qt 6's own, and in
// Qt 5, which has no limit of its own, the same rule from the same
// variable, so that a header cannot make the reader take any amount.
qint64 allocationLimit() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  const qint64 limitMiB = QImageReader::allocationLimit();
#else
  bool given = false;
  const qint64 limit = qEnvironmentVariableIntValue("QT_IMAGEIO_MAXALLOC", &given);
  const qint64 limitMiB = given ? limit : kDefaultAllocationLimit;
#endif
  return limitMiB > 0 ? limitMiB * 1024 * 1024 : 0;
}

// The most a QByteArray holds.
constexpr qint64 kMaxHeldBytes = std::numeric_limits<int>::max() - 4096;

struct Input {
  QByteArray bytes;
  bool overBudget = false;  // cut at the allocation limit before the end
};

// The device's bytes from where it stands: no more than the picture can
// need, nor than the allocation limit allows.
Input readInput(QIODevice *device, const GemHeader &header) {
  const qint64 need = inputLimit(header);
  const qint64 budget = allocationLimit();
  const qint64 limit = std::min({need, budget > 0 ? budget : need, kMaxHeldBytes});
  Input input;
  const qint64 known = device->isSequential() ? 0 : device->size() - device->pos();
  input.bytes.reserve(static_cast<int>(std::clamp<qint64>(known, 0, limit)));
  constexpr qint64 kPiece = 1 << 20;
  while (input.bytes.size() < limit) {
    const QByteArray piece = device->read(std::min(kPiece, limit - input.bytes.size()));
    if (piece.isEmpty()) break;
    input.bytes.append(piece);
  }
  input.overBudget = input.bytes.size() == limit && limit < need && !device->peek(1).isEmpty();
  return input;
}

// The bytes a QImage of size in format takes: rows of whole 32-bit words.
qint64 imageBytes(QSize size, QImage::Format format) {
  const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
  return (qint64{size.width()} * depth + 31) / 32 * 4 * size.height();
}

// ---- Reading ---------------------------------------------------------------

class LoadSession {
 public:
  LoadSession(const GemHeader &header, QSize scaledSize) : header_(header), scaledSize_(scaledSize) {}

  int32_t takeRow(const BitmapRecord &bitmap, const uint8_t *row, int32_t index);

  QImage &image() { return image_; }
  int32_t rowsDone() const { return rowsDone_; }
  const QString &failure() const { return failure_; }

 private:
  bool prepare(const BitmapRecord &bitmap);
  void paintRow(const uint8_t *row, int32_t index);

  const GemHeader &header_;
  QSize scaledSize_;  // empty: the picture's own size
  QImage image_;      // from the first decoded row on
  QVector<QRgb> colourTable_;
  std::optional<ScaledRows> scaledRows_;
  int32_t rowsDone_ = 0;
  QString failure_;
};

// The image is made at the first row, so that a header promising a huge
// picture costs nothing until data backs it.
bool LoadSession::prepare(const BitmapRecord &bitmap) {
  // An index past the palette is black.
  colourTable_.fill(qRgb(0, 0, 0), header_.info.bitsPerPixel == 1 ? 2 : 16);
  if (header_.isXimg) {
    // The file's own colours, value v colour v.
    const ImgfilterXimg &ximg = header_.ximg;
    for (int i = 0; i < std::min(ximg.colourCount, static_cast<int32_t>(colourTable_.size())); ++i) {
      colourTable_[i] = qRgb(ximg.palette[i][0], ximg.palette[i][1], ximg.palette[i][2]);
    }
  } else {
    const auto *palette = static_cast<const MemoryPalette *>(bitmap.palette);
    if (palette == nullptr) {
      failure_ = QStringLiteral("out of memory for the palette");
      return false;
    }
    for (int i = 0; i < std::min(palette->count, static_cast<int32_t>(colourTable_.size())); ++i) {
      const uint8_t *entry = palette->entries + size_t{4} * static_cast<size_t>(i);
      colourTable_[i] = qRgb(entry[2], entry[1], entry[0]);
    }
  }
  const bool scaled = scaledSize_.isValid();
  const QSize size = scaled ? scaledSize_ : header_.size();
  const QImage::Format format = scaled                           ? QImage::Format_RGB32
                                : header_.info.bitsPerPixel == 1 ? QImage::Format_Mono
                                                                 : QImage::Format_Indexed8;
  const qint64 limit = allocationLimit();
  const qint64 bytes = imageBytes(size, format);
  if (limit > 0 && bytes > limit) {
    failure_ = QString::fromUtf8(imgfilterOverBudgetText("a picture", static_cast<uint64_t>(size.width()),
                                                         static_cast<uint64_t>(size.height()),
                                                         static_cast<uint64_t>(bytes), static_cast<uint64_t>(limit),
                                                         "the reader's allocation limit, QT_IMAGEIO_MAXALLOC"));
    return false;
  }
  // Within the limit, checked above with the words for it.
  image_ = QImage(size, format);
  if (image_.isNull()) {
    failure_ = QStringLiteral("out of memory for an image of %1 x %2 pixels").arg(size.width()).arg(size.height());
    return false;
  }
  if (scaled) {
    scaledRows_.emplace(header_.size(), header_.info.bitsPerPixel, &image_);
  } else {
    image_.setColorTable(colourTable_);
  }
  return true;
}

void LoadSession::paintRow(const uint8_t *row, int32_t index) {
  const int width = header_.info.width;
  if (scaledRows_) {
    scaledRows_->addRow(index, row, colourTable_.constData());
  } else if (header_.info.bitsPerPixel == 1) {
    // The module's one-plane rows are Format_Mono's rows.
    std::memcpy(image_.scanLine(index), row, (static_cast<size_t>(width) + 7) / 8);
  } else {
    uchar *line = image_.scanLine(index);
    for (int x = 0; x < width; ++x) line[x] = static_cast<uchar>((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF);
  }
}

int32_t LoadSession::takeRow(const BitmapRecord &bitmap, const uint8_t *row, int32_t index) {
  if (index != rowsDone_ || index >= header_.info.height) {
    failure_ = QString::fromUtf8(imgfilterRowOrderText(index, rowsDone_));
    return kHandlerStopped;
  }
  if (index == 0 && !prepare(bitmap)) return kHandlerStopped;
  paintRow(row, index);
  ++rowsDone_;
  return RESULT_OK;
}

int32_t acceptRow(intptr_t sinkUserData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index,
                  int32_t lineCount, intptr_t sinkParam) {
  Q_UNUSED(flags);
  Q_UNUSED(lineCount);
  Q_UNUSED(sinkParam);
  // The boundary carries the session as an integer.
  auto *session = reinterpret_cast<LoadSession *>(sinkUserData);  // NOLINT(performance-no-int-to-ptr)
  return session->takeRow(*bitmap, row, index);
}

// Why a load that returned result failed, as gemimg says it.
QString loadFailure(int32_t result, const LoadSession &session, const GemHeader &header) {
  if (result == kHandlerStopped && !session.failure().isEmpty()) return session.failure();
  if (result == RESULT_OK) {
    return QString::fromUtf8(imgfilterShortLoadText(session.rowsDone(), header.info.height));
  }
  if (imgfilterResultText(result) == nullptr) return resultWords(result);
  return QString::fromUtf8(imgfilterLoadFailureText(result, session.rowsDone(), header.info.height));
}

// Why the picture cannot be read, in words; empty when it can.
QString refusalOf(const GemHeader &picture) {
  if (!picture.accepted()) {
    const char *refusal = imgfilterRefusalText(reinterpret_cast<const uint8_t *>(picture.head.constData()),
                                               static_cast<size_t>(picture.head.size()));
    return refusal != nullptr ? QString::fromUtf8(refusal) : resultWords(picture.result);
  }
  // No QImage holds a picture without pixels.
  if (picture.info.width <= 0 || picture.info.height <= 0) {
    return QString::fromStdString(
        gemimg::noPixels(static_cast<uint64_t>(picture.info.width), static_cast<uint64_t>(picture.info.height)));
  }
  return {};
}

// The file the module reads: the input, or for an XIMG file its records
// behind the standard header, which is written in place just before them.
// Nothing when the input ends inside the header.
std::optional<MemoryFile> shownToModule(Input &input, const GemHeader &picture) {
  MemoryFile file{};
  file.data = reinterpret_cast<const uint8_t *>(input.bytes.constData());
  file.size = static_cast<size_t>(input.bytes.size());
  if (!picture.isXimg) return file;
  const qint64 recordOffset = picture.ximg.recordOffset;
  const qint64 at = recordOffset - IMGFILTER_XIMG_STANDARD_HEADER_BYTES;
  if (at < 0 || input.bytes.size() < recordOffset) return std::nullopt;
  std::memcpy(input.bytes.data() + at, picture.ximg.standardHeader, IMGFILTER_XIMG_STANDARD_HEADER_BYTES);
  file.data = reinterpret_cast<const uint8_t *>(input.bytes.constData()) + at;
  file.size = static_cast<size_t>(input.bytes.size() - at);
  return file;
}

// fltLoad over file, its rows into session.
int32_t load(const ModuleBinding &module, const MemoryFile &file, LoadSession &session) {
  char fileName[MEMORY_FILE_NAME_SIZE];
  memoryFileName(&file, fileName);
  BitmapRecord bitmap{};
  bitmap.bitsPerPixel = 8;
  LoadRequest request{};
  request.fileName = fileName;
  request.bitmap = &bitmap;
  request.rowSink = acceptRow;
  request.infoService = describeMemoryFile;
  request.readBufferSize = kReadBufferSize;
  request.sinkUserData = reinterpret_cast<intptr_t>(&session);
  const int32_t result = module.load(&request);
  // The module's palette is the handler's, whatever the outcome.
  module.releasePalette(bitmap.palette);
  return result;
}

// Dots per metre from the pixel's size in micrometres, rounded; Qt's
// default where the header gives none.
void setDotsPerMetre(const GemHeader &picture, QImage *image) {
  if (picture.pixelWidth != 0) image->setDotsPerMeterX(static_cast<int>(imgfilterPixelsPerMetre(picture.pixelWidth)));
  if (picture.pixelHeight != 0) {
    image->setDotsPerMeterY(static_cast<int>(imgfilterPixelsPerMetre(picture.pixelHeight)));
  }
}

// ---- Writing ---------------------------------------------------------------

struct SaveSession {
  SaveSession(const QImage &image, gemimg::Reduction reduction, QIODevice *device)
      : image(image), converter(static_cast<uint32_t>(image.width()), reduction), device(device) {}

  const QImage &image;
  gemimg::BilevelConverter converter;
  QIODevice *device;
  std::vector<uint8_t> luminance;
  std::vector<uint8_t> row;
  ColorRecord colour{};
  QString writeFailure;
};

int32_t prepareRows(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                    uint8_t **rowBuffer, int32_t lineCount, intptr_t convertParamA, intptr_t convertParamB,
                    ColorRecord **colorRecord) {
  Q_UNUSED(bitmap);
  Q_UNUSED(bitsPerPixel);
  Q_UNUSED(convertOption);
  Q_UNUSED(lineCount);
  Q_UNUSED(convertParamB);
  auto *session = reinterpret_cast<SaveSession *>(convertParamA);  // NOLINT(performance-no-int-to-ptr)
  *context = session;
  // Never empty, so that a row buffer exists whatever the width.
  const auto width = static_cast<size_t>(session->image.width());
  session->luminance.assign(width, 0);
  session->row.assign(std::max<size_t>(1, (width + 7) / 8), 0);
  *rowBuffer = session->row.data();
  *colorRecord = &session->colour;
  return RESULT_OK;
}

int32_t finishRows(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **rowBuffer,
                   ColorRecord **colorRecord) {
  Q_UNUSED(bitmap);
  Q_UNUSED(convertOption);
  *context = nullptr;
  *rowBuffer = nullptr;
  *colorRecord = nullptr;
  return RESULT_OK;
}

// Row index of the image in one bit a pixel, set for black, as gemimg
// encode makes it: alpha laid over white, then the luminance reduced.
int32_t fetchImageRow(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index,
                      int32_t lineCount, int32_t convertOption, intptr_t convertParamA, intptr_t convertParamB,
                      ColorRecord *colorRecord) {
  Q_UNUSED(bitmap);
  Q_UNUSED(lineCount);
  Q_UNUSED(convertOption);
  Q_UNUSED(convertParamA);
  Q_UNUSED(convertParamB);
  Q_UNUSED(colorRecord);
  auto *session = static_cast<SaveSession *>(context);
  const QImage &image = session->image;
  if (index < 0 || index >= image.height()) return kHandlerStopped;
  const int width = image.width();
  // One row at a time in Qt's own conversion, so that every format is read
  // and no copy of the whole image is made.
  const QImage line = image.copy(0, index, width, 1).convertToFormat(QImage::Format_ARGB32);
  if (line.isNull()) return RESULT_NO_MEMORY;
  const auto *pixels = reinterpret_cast<const QRgb *>(line.constScanLine(0));
  for (int x = 0; x < width; ++x) {
    const QRgb pixel = pixels[x];
    const auto alpha = static_cast<uint32_t>(qAlpha(pixel));
    session->luminance[x] = gemimg::luminance(gemimg::overWhite(static_cast<uint32_t>(qRed(pixel)), alpha),
                                              gemimg::overWhite(static_cast<uint32_t>(qGreen(pixel)), alpha),
                                              gemimg::overWhite(static_cast<uint32_t>(qBlue(pixel)), alpha));
  }
  std::memset(rowBuffer, 0, (static_cast<size_t>(width) + 7) / 8);
  session->converter.convert(session->luminance.data(), rowBuffer);
  return RESULT_OK;
}

int writeToDevice(void *sinkData, const uint8_t *bytes, size_t count) {
  auto *session = static_cast<SaveSession *>(sinkData);
  if (!session->writeFailure.isEmpty()) return 0;
  const qint64 written = session->device->write(reinterpret_cast<const char *>(bytes), static_cast<qint64>(count));
  if (written == static_cast<qint64>(count)) return 1;
  session->writeFailure = QStringLiteral("cannot write: %1").arg(session->device->errorString());
  return 0;
}

void logSaveFailure(const std::string &subject, int32_t result, const SaveSession &session) {
  if (!session.writeFailure.isEmpty()) {
    logFailure(subject, session.writeFailure);
  } else if (result == RESULT_BAD_FORMAT) {
    const auto width = static_cast<uint64_t>(session.image.width());
    const auto height = static_cast<uint64_t>(session.image.height());
    // gemimg's words name the file; a device without a name is "the image".
    qCWarning(LOG_GEMPLUGIN, "%s", gemimg::tooLarge(subject.empty() ? "the image" : subject, width, height).what());
  } else {
    logFailure(subject, resultWords(result));
  }
}

}  // namespace

// ---- The handler -------------------------------------------------------------

GemHandler::GemHandler() = default;

const GemHeader &GemHandler::header() const {
  if (!headerRead_) {
    headerRead_ = true;
    if (const ModuleBinding *module = usableModule(); module != nullptr && device() != nullptr) {
      header_ = peekHeader(*module, device());
    }
  }
  return header_;
}

bool GemHandler::canRead(QIODevice *device) {
  if (device == nullptr) {
    qCWarning(LOG_GEMPLUGIN, "GemHandler::canRead() called with no device");
    return false;
  }
  // Qt asks every plugin about a file it cannot place by name: the shared
  // rule turns other files away before the module is loaded (a namespace
  // of its own is a resource of the process), and the module decides.
  const QByteArray head = device->peek(IMGFILTER_HEADER_PROBE_BYTES);
  const auto *bytes = reinterpret_cast<const uint8_t *>(head.constData());
  const auto size = static_cast<size_t>(head.size());
  ImgfilterXimg ximg;
  if (imgfilterHeaderKind(bytes, size) != IMGFILTER_HEADER_ACCEPTED &&
      imgfilterReadXimg(bytes, size, &ximg) != IMGFILTER_XIMG_READABLE) {
    return false;
  }
  const ModuleBinding *module = usableModule();
  return module != nullptr && peekHeader(*module, device).accepted();
}

bool GemHandler::canRead() const {
  if (device() == nullptr || !canRead(device())) return false;
  setFormat("gem");
  return true;
}

bool GemHandler::read(QImage *image) {
  const std::string subject = subjectOf(device());
  const ModuleBinding *module = usableModule();
  if (module == nullptr) return false;
  const GemHeader &picture = header();
  if (const QString refusal = refusalOf(picture); !refusal.isEmpty()) {
    logFailure(subject, refusal);
    return false;
  }
  Input input = readInput(device(), picture);
  const std::optional<MemoryFile> file = shownToModule(input, picture);
  if (!file) {
    logFailure(subject, resultWords(RESULT_READ_FAILED));
    return false;
  }
  // A scaled size that is the picture's own is no scaling.
  const QSize scaledSize = scaledSize_ == picture.size() ? QSize() : scaledSize_;
  LoadSession session(picture, scaledSize);
  const int32_t result = load(*module, *file, session);
  if (result == RESULT_CORRUPT_ROW && input.overBudget) {
    logFailure(subject, QStringLiteral("the picture's data goes on past the reader's allocation limit of %1 MiB")
                            .arg(allocationLimit() / (qint64{1024} * 1024)));
    return false;
  }
  if (result != RESULT_OK || session.rowsDone() != picture.info.height) {
    logFailure(subject, loadFailure(result, session, picture));
    return false;
  }
  QImage &loaded = session.image();
  if (!scaledSize.isValid()) setDotsPerMetre(picture, &loaded);
  *image = loaded;
  return true;
}

bool GemHandler::write(const QImage &image) {
  const std::string subject = subjectOf(device());
  const ModuleBinding *module = usableModule();
  if (module == nullptr) return false;
  if (image.isNull()) {
    logFailure(subject, QStringLiteral("no picture to write"));
    return false;
  }
  gemimg::Reduction reduction;
  // Quality, 0 to 100, is the threshold, 0 to 255; 50 is the default 128.
  if (quality_ >= 0) reduction.threshold = (std::min(quality_, 100) * 255 + 50) / 100;
  SaveSession session(image, reduction, device());

  MemoryFile file{};
  file.write = writeToDevice;
  file.sinkData = &session;
  char fileName[MEMORY_FILE_NAME_SIZE];
  memoryFileName(&file, fileName);
  BitmapRecord bitmap{};
  bitmap.width = image.width();
  bitmap.height = image.height();
  bitmap.bitsPerPixel = 32;
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;
  SaveRequest request{};
  request.fileName = fileName;
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.convertParamA = reinterpret_cast<intptr_t>(&session);
  request.prepareConvert = prepareRows;
  request.finishConvert = finishRows;
  request.fetchRow = fetchImageRow;
  const int32_t result = module->save(&request);
  if (result != RESULT_OK) {
    logSaveFailure(subject, result, session);
    return false;
  }
  // A file's last blocks are still in its buffer, and QImageWriter does not
  // look at the flush that writes them: a full disk would pass for success.
  if (auto *file = qobject_cast<QFileDevice *>(device()); file != nullptr && !file->flush()) {
    logFailure(subject, QStringLiteral("cannot write: %1").arg(file->errorString()));
    return false;
  }
  return true;
}

bool GemHandler::supportsOption(ImageOption option) const {
  return option == Size || option == ScaledSize || option == ImageFormat || option == Quality;
}

QVariant GemHandler::option(ImageOption option) const {
  switch (option) {
    case Size:
      if (header().accepted()) return header().size();
      return {};
    case ImageFormat:
      if (!header().accepted()) return {};
      if (scaledSize_.isValid()) return QImage::Format_RGB32;
      return header().info.bitsPerPixel == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
    case ScaledSize: return scaledSize_;
    case Quality: return quality_;
    default: return {};
  }
}

void GemHandler::setOption(ImageOption option, const QVariant &value) {
  if (option == ScaledSize) {
    const QSize size = value.toSize();
    scaledSize_ = size.isValid() && !size.isEmpty() ? size : QSize();
  } else if (option == Quality) {
    bool number = false;
    const int quality = value.toInt(&number);
    quality_ = number ? quality : -1;
  }
}
