// SPDX-License-Identifier: MIT
#include "qt/gem/gem_header.h"

#include "img/format.h"
#include "imgfilter/probe.h"
#include "plugin/module_binding.h"

namespace {

constexpr qint64 kProbeBytes = IMGFILTER_HEADER_PROBE_BYTES;

}  // namespace

// A null device gives back the default header, whose result is still RESULT_READ_FAILED, so
// accepted() is false. A short file yields fewer bytes than asked for, so later steps use the
// peeked size.
GemHeader peekHeader(const ModuleBinding &module, QIODevice *device) {
  GemHeader header;
  if (device == nullptr) return header;
  header.head = device->peek(kProbeBytes);
  const auto *head = reinterpret_cast<const uint8_t *>(header.head.constData());
  const auto headSize = static_cast<size_t>(header.head.size());
  header.isXimg = imgfilterReadXimg(head, headSize, &header.ximg) == IMGFILTER_XIMG_READABLE;
  // What the module is shown: the file's bytes, or an XIMG file's records
  // behind its standard header.
  QByteArray shown = header.head;
  if (header.isXimg) {
    shown = QByteArray(reinterpret_cast<const char *>(header.ximg.standardHeader), sizeof header.ximg.standardHeader) +
            header.head.mid(static_cast<int>(header.ximg.recordOffset));
  }
  // bytes points into shown, which must stay alive and unchanged until the last header word is
  // read below.
  const auto *bytes = reinterpret_cast<const uint8_t *>(shown.constData());
  MemoryFile file{};
  file.data = bytes;
  file.size = static_cast<size_t>(shown.size());
  header.result = probeMemoryFile(&module, &file, &header.info);
  // For XIMG, headerBytes counts from the start of the device's file, so it is recordOffset and
  // not the length of the standard header in shown.
  if (header.accepted()) {
    // The module has seen the whole header.
    header.headerBytes = header.isXimg ? static_cast<int32_t>(header.ximg.recordOffset) : imgHeaderBytes(bytes);
    header.pixelWidth = static_cast<uint16_t>(imgHeaderWord(bytes, IMG_WORD_PIXEL_WIDTH));
    header.pixelHeight = static_cast<uint16_t>(imgHeaderWord(bytes, IMG_WORD_PIXEL_HEIGHT));
  }
  return header;
}
