// SPDX-License-Identifier: MIT
// What a Qt program makes of a file through QImageReader, with the plugins
// of QT_PLUGIN_PATH, in the terms of the hosts' conformance test
// (tests/hosts):
//
//   gem_hosts_read FILE PPM
//
//   claimed: yes|no      whether the reader takes FILE for "gem" by content
//   picture: W x H       and its pixels written to PPM (binary RGB), or
//   failed: MESSAGE      what the plugin logged when a read as "gem" failed
//   dpm: X x Y           the image's dots per metre, each "none" where
//                        QImage's default stands, which no GEM pixel size
//                        gives
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace {

QString logged;

void keepPluginMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (context.category != nullptr && std::strcmp(context.category, "gemimg.imageformats.gem") == 0) {
    logged = message;
    return;
  }
  std::fprintf(stderr, "%d: %s\n", static_cast<int>(type), qPrintable(message));
}

bool writePpm(const QImage &image, const QString &path) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  bool ok = file.write(QStringLiteral("P6\n%1 %2\n255\n").arg(rgb.width()).arg(rgb.height()).toLatin1()) > 0;
  for (int y = 0; ok && y < rgb.height(); ++y) {
    const qint64 rowBytes = qint64{3} * rgb.width();
    ok = file.write(reinterpret_cast<const char *>(rgb.constScanLine(y)), rowBytes) == rowBytes;
  }
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: gem_hosts_read FILE PPM\n");
    return 2;
  }
  qInstallMessageHandler(keepPluginMessages);
  QImageReader byContent(arguments[1]);
  byContent.setDecideFormatFromContent(true);
  std::printf("claimed: %s\n", byContent.format() == "gem" ? "yes" : "no");

  QImageReader reader(arguments[1], "gem");
  const QImage image = reader.read();
  if (image.isNull()) {
    std::printf("failed: %s\n", logged.isEmpty() ? qPrintable(QStringLiteral("nothing logged; ") + reader.errorString())
                                                 : qPrintable(logged));
    return 1;
  }
  std::printf("picture: %d x %d\n", image.width(), image.height());
  const QImage unset(1, 1, QImage::Format_Mono);
  const auto side = [](int dots, int unsetDots) {
    return dots == unsetDots ? QStringLiteral("none") : QString::number(dots);
  };
  std::printf("dpm: %s x %s\n", qPrintable(side(image.dotsPerMeterX(), unset.dotsPerMeterX())),
              qPrintable(side(image.dotsPerMeterY(), unset.dotsPerMeterY())));
  if (!writePpm(image, arguments[2])) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(arguments[2]));
    return 2;
  }
  return 0;
}
