// SPDX-License-Identifier: MIT
// The Qt image-format plugin for GEM IMG pictures: format "gem", also taken
// for the "img" suffix, but only for files that are GEM IMG files.
#ifndef QT_GEM_PLUGIN_H
#define QT_GEM_PLUGIN_H

#include <QImageIOPlugin>

class GemPlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "gem.json")

 public:
  Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
  QImageIOHandler *create(QIODevice *device, const QByteArray &format = QByteArray()) const override;
};

#endif
