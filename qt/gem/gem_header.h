// SPDX-License-Identifier: MIT
// What the plugin knows of a device's picture before it reads it: the
// module's probe of the first bytes, which stay unread on the device. An
// XIMG file is shown to the module as its records behind the standard
// header that the shared support makes of it, and painted in its own
// palette.
#ifndef QT_GEM_HEADER_H
#define QT_GEM_HEADER_H

#include <QByteArray>
#include <QIODevice>
#include <QSize>

#include "imgfilter/records.h"
#include "imgfilter/ximg.h"

struct ModuleBinding;

struct GemHeader {
  int32_t result = RESULT_READ_FAILED;  // fltInfo's over the first bytes
  ImageFileInfo info{};
  QByteArray head;          // the first bytes, for the words of a refusal
  int32_t headerBytes = 0;  // where the records start in the file
  uint16_t pixelWidth = 0;  // micrometres, 0 when the file gives none
  uint16_t pixelHeight = 0;
  bool isXimg = false;  // then ximg holds its palette and standard header
  ImgfilterXimg ximg{};

  bool accepted() const { return result == RESULT_OK; }
  QSize size() const { return {info.width, info.height}; }
};

// Peeks at the device's first bytes and asks the module about them. The
// device's position is left where it was.
GemHeader peekHeader(const ModuleBinding &module, QIODevice *device);

#endif
