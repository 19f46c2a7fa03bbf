// SPDX-License-Identifier: MIT
#include "qt/gem/gem_plugin.h"

#include "qt/gem/gem_handler.h"

QImageIOPlugin::Capabilities GemPlugin::capabilities(QIODevice *device, const QByteArray &format) const {
  // Asked for by name, the format is ours to read and write.
  if (format == "gem") return Capabilities(CanRead | CanWrite);
  // "img" is a suffix that disk images and other formats use too: a file
  // of that name is read only when its bytes are a GEM IMG file.
  if (!format.isEmpty() && format != "img") return {};
  // Without a device, what the format can do in general.
  if (device == nullptr) return format.isEmpty() ? Capabilities() : Capabilities(CanRead | CanWrite);
  if (!device->isOpen()) return {};
  Capabilities capabilities;
  if (device->isReadable() && GemHandler::canRead(device)) capabilities |= CanRead;
  if (format == "img" && device->isWritable()) capabilities |= CanWrite;
  return capabilities;
}

QImageIOHandler *GemPlugin::create(QIODevice *device, const QByteArray &format) const {
  Q_UNUSED(format);
  auto *handler = new GemHandler;
  handler->setDevice(device);
  handler->setFormat("gem");
  return handler;
}
