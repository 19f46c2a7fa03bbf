// SPDX-License-Identifier: MIT
// The Qt image I/O handler for GEM IMG pictures, on the filter module.
//
// Reading takes the device's bytes (no more than the header's picture can
// need) and hands them to fltLoad through the plugin hosts' memory kernel;
// each row goes into the image as the module delivers it, or, when the
// reader asked for a scaled size, is averaged into an image of that size
// at once, so that a thumbnail of a huge picture costs about the
// thumbnail. Writing converts the image to one plane as gemimg encode does
// and passes it to fltSave, whose blocks go straight to the device.
#ifndef QT_GEM_HANDLER_H
#define QT_GEM_HANDLER_H

#include <QImage>
#include <QImageIOHandler>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>

#include "qt/gem/gem_header.h"

Q_DECLARE_LOGGING_CATEGORY(LOG_GEMPLUGIN)

class GemHandler : public QImageIOHandler {
 public:
  GemHandler();

  bool canRead() const override;
  bool read(QImage *image) override;
  bool write(const QImage &image) override;

  bool supportsOption(ImageOption option) const override;
  QVariant option(ImageOption option) const override;
  void setOption(ImageOption option, const QVariant &value) override;

  // Whether the device holds a GEM IMG file that the module accepts, from
  // its first bytes, which stay unread.
  static bool canRead(QIODevice *device);

 private:
  // The header of the device's picture, read once without consuming it.
  const GemHeader &header() const;

  mutable GemHeader header_;
  mutable bool headerRead_ = false;
  QSize scaledSize_;
  int quality_ = -1;
};

#endif
