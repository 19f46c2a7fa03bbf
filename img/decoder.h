// SPDX-License-Identifier: MIT
// The record stream and the row decoder.
//
// The records are described in img/format.h.
#ifndef IMG_DECODER_H
#define IMG_DECODER_H

#include <cstdint>

namespace img {

// The loader's buffered input. The whole file passes through `buffer`, which
// is refilled with one read of `size` bytes as soon as `cursor` reaches
// `size`. Only the `available` bytes that the last read delivered are ever
// handed out: asking for more marks the source `exhausted`, and every later
// byte it hands out is 0 and means nothing.
struct ByteSource {
  int32_t handle;
  uint8_t *buffer;
  int32_t size;
  int32_t cursor;
  int32_t available;
  bool exhausted;
};

// The byte at `cursor`, refilling the buffer when `cursor` reaches `size`.
uint8_t nextByte(ByteSource &source);

enum class RowStatus {
  Complete,
  Overshoot,  // a record would carry the line past rowBytes
  EndOfData,  // the records need bytes the file does not hold
};

struct DecodedRow {
  RowStatus status;
  // How many times the line occurs: the count of the line's last vertical
  // replication record, 1 when it has none or its count is 0.
  int32_t repeatCount;
};

// Decodes one scan line of rowBytes bytes into target, which holds at least
// rowBytes bytes. Nothing is stored past target[rowBytes - 1].
DecodedRow decodeRow(ByteSource &source, uint8_t *target, int32_t rowBytes, int32_t patternLength);

// decodeRow taking every record through nextByte's checks, one byte at a
// time, without the wide stores of whole records in the buffer: the same
// rows, the same reads, the source left in the same state.
DecodedRow decodeRowByteByByte(ByteSource &source, uint8_t *target, int32_t rowBytes, int32_t patternLength);

}  // namespace img

#endif
