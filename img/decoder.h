// SPDX-License-Identifier: MIT
// The record stream and the row decoder.
//
// After the header, a GEM IMG file holds its rows as a stream of records,
// each starting with an opcode byte:
//
//   00 n p...    pattern run: the header's patternLength bytes p, n times (n >= 1)
//   00 00 FF n   vertical replication: the scan line that follows occurs n times
//   00 00 x y    any other scan-line record: consumed and ignored
//   80 n b...    literal run: the n bytes b (n may be 0)
//   1nnnnnnn     solid run of nnnnnnn bytes of FF (n >= 1)
//   0nnnnnnn     solid run of nnnnnnn bytes of 00 (n >= 1)
//
// A scan line is complete when its records have produced exactly rowBytes
// bytes; a record that would produce more makes the line corrupt. Records
// never span scan lines.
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
