// SPDX-License-Identifier: MIT
#include "qt/gem/gem_header.h"

#include "imgfilter/pixel_size.h"
#include "plugin/module_binding.h"

namespace {

// The most the probe reads: a whole header and then some.
constexpr qint64 kProbeBytes = 20;
constexpr int kPixelWidthOffset = IMGFILTER_PIXEL_SIZE_OFFSET;
constexpr int kPixelHeightOffset = IMGFILTER_PIXEL_SIZE_OFFSET + 2;

uint16_t wordAt(const QByteArray &bytes, int offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) << 8 | static_cast<uint8_t>(bytes[offset + 1]));
}

}  // namespace

GemHeader peekHeader(const ModuleBinding &module, QIODevice *device) {
  GemHeader header;
  if (device == nullptr) return header;
  header.head = device->peek(kProbeBytes);
  MemoryFile file{};
  file.data = reinterpret_cast<const uint8_t *>(header.head.constData());
  file.size = static_cast<size_t>(header.head.size());
  header.result = probeMemoryFile(&module, &file, &header.info);
  if (header.accepted()) {
    header.pixelWidth = wordAt(header.head, kPixelWidthOffset);
    header.pixelHeight = wordAt(header.head, kPixelHeightOffset);
  }
  return header;
}
