// SPDX-License-Identifier: MIT
// Reads a picture through QImageReader as any Qt program does, with the
// plugins of QT_PLUGIN_PATH, and says what came of it:
//
//   gem_qt_read FILE [WIDTHxHEIGHT]
//
// prints "WIDTH x HEIGHT FORMATNAME" and exits 0, or prints the reader's
// error and exits 1. WIDTHxHEIGHT asks for a scaled read.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() < 2 || arguments.size() > 3) {
    std::fprintf(stderr, "usage: gem_qt_read FILE [WIDTHxHEIGHT]\n");
    return 2;
  }
  QImageReader reader(arguments[1]);
  if (arguments.size() == 3) {
    const QStringList sides = arguments[2].split(QLatin1Char('x'));
    if (sides.size() != 2) return 2;
    reader.setScaledSize(QSize(sides[0].toInt(), sides[1].toInt()));
  }
  // The format as the reader found it; after the read it is gone.
  const QByteArray format = reader.format();
  const QImage image = reader.read();
  if (image.isNull()) {
    std::printf("error: %s\n", qPrintable(reader.errorString()));
    return 1;
  }
  std::printf("%d x %d %s\n", image.width(), image.height(), format.constData());
  return 0;
}
