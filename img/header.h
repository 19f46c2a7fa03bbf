// SPDX-License-Identifier: MIT
// The GEM IMG header and the probe.
//
// A GEM IMG file is a header of 16-bit big-endian words followed by a
// run-length record stream of pixel rows (see decoder.h):
//
//   word  bytes  field
//   0     0-1    format version: 1
//   1     2-3    header length in words: 8, or 9 with one extra word
//   2     4-5    planes: 1 (monochrome) or 4 (sixteen colours)
//   3     6-7    pattern length in bytes of a pattern run
//   4     8-9    pixel width in micrometres
//   5     10-11  pixel height in micrometres
//   6     12-13  image width in pixels
//   7     14-15  image height in rows
//   8     16-17  only when the header length is 9; not read
//
// The record stream starts right after the header, at byte 16 or 18.
#ifndef IMG_HEADER_H
#define IMG_HEADER_H

#include <cstddef>
#include <cstdint>

#include "img/result.h"
#include "imgfilter/records.h"

namespace img {

constexpr int32_t kShortHeaderBytes = 16;
constexpr int32_t kLongHeaderBytes = 18;
// The probe reads this much in one go; the bytes past the header are not looked at.
constexpr int32_t kProbeReadBytes = 20;
constexpr int32_t kMaxDimension = 65535;
constexpr char kCompressionName[] = "Run Length";

// The header fields that the codec uses, from the first bytes of a file.
struct HeaderView {
  const uint8_t *bytes;

  uint32_t word(size_t index) const { return static_cast<uint32_t>(bytes[2 * index]) << 8 | bytes[2 * index + 1]; }
  // Where the record stream starts: 16, or 18 when byte 3 is not 8.
  int32_t length() const { return bytes[3] == 8 ? kShortHeaderBytes : kLongHeaderBytes; }
  int32_t planes() const { return bytes[5]; }
  int32_t patternLength() const { return static_cast<int32_t>(word(3)); }
  int32_t width() const { return static_cast<int32_t>(word(6)); }
  int32_t height() const { return static_cast<int32_t>(word(7)); }
};

// Whether the first bytes of a file form a header that the module accepts:
// version 1, header length 8 or 9, one or four planes. Needs the first 6 bytes.
bool isAcceptedHeader(const uint8_t *bytes);

// Bytes of the image held uncompressed, each row padded to 4 bytes. Fits in
// 32 bits for every width and height up to 65535 at 1 or 4 bits per pixel.
int32_t uncompressedImageSize(int32_t width, int32_t height, int32_t bitsPerPixel);

// fltInfo: positions request->fileHandle at its start, reads the header and,
// for an accepted file, fills request->info. Never closes the handle, and
// leaves request->info untouched on failure.
Result probe(ProbeRequest *request);

}  // namespace img

#endif
