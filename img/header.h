// SPDX-License-Identifier: MIT
// The GEM IMG header (img/format.h has the format) and the probe.
#ifndef IMG_HEADER_H
#define IMG_HEADER_H

#include <cstddef>
#include <cstdint>

#include "img/format.h"
#include "img/result.h"
#include "imgfilter/records.h"

namespace img {

// The probe reads this much in one go; the bytes past the header are not looked at.
constexpr int32_t kProbeReadBytes = 20;
constexpr char kCompressionName[] = "Run Length";

// The header fields that the codec uses, from the first bytes of a file.
struct HeaderView {
  const uint8_t *bytes;

  uint32_t word(size_t index) const { return imgHeaderWord(bytes, index); }
  // Where the record stream starts: 16, or 18 when the length is not 8.
  int32_t length() const { return imgHeaderBytes(bytes); }
  int32_t planes() const { return static_cast<int32_t>(word(IMG_WORD_PLANES)); }
  int32_t patternLength() const { return static_cast<int32_t>(word(IMG_WORD_PATTERN_LENGTH)); }
  int32_t width() const { return static_cast<int32_t>(word(IMG_WORD_WIDTH)); }
  int32_t height() const { return static_cast<int32_t>(word(IMG_WORD_HEIGHT)); }
};

// Bytes of the image held uncompressed, each row padded to 4 bytes. Fits in
// 32 bits for every width and height up to 65535 at 1 or 4 bits per pixel.
int32_t uncompressedImageSize(int32_t width, int32_t height, int32_t bitsPerPixel);

// fltInfo: positions request->fileHandle at its start, reads the header and,
// for an accepted file, fills request->info. Never closes the handle, and
// leaves request->info untouched on failure.
Result probe(ProbeRequest *request);

}  // namespace img

#endif
