// SPDX-License-Identifier: MIT
/* A splice, as every kernel of the project serves one: a source with its
 * bytes [offset, offset + replacedCount) replaced by count bytes of the
 * host's (the reference kernel's krnRegisterSplice, the plugin hosts' and
 * the web page's memory files). Reads find the count bytes at offset and
 * the source's bytes from offset + replacedCount after them; writes, which
 * need count == replacedCount, put the count bytes into the source in place
 * of those written there. Plain C, header only, for kernels in C and C++.
 */
#ifndef SUPPORT_SPLICE_PIECE_H
#define SUPPORT_SPLICE_PIECE_H

#include <stdint.h>

typedef struct SpliceShape {
  uint64_t offset;
  uint64_t replacedCount;
  uint64_t count;
} SpliceShape;

/* What one step of a read or write at position (in the spliced file) of at
 * most wanted bytes touches: length bytes, either the splice's own from
 * index position - offset, or the source's from sourcePosition. */
typedef struct SplicePiece {
  uint64_t length;
  int spliced;
  uint64_t sourcePosition;
} SplicePiece;

static inline SplicePiece splicePieceAt(SpliceShape shape, uint64_t position, uint64_t wanted) {
  SplicePiece piece = {wanted, 0, position};
  const uint64_t splicedEnd = shape.offset + shape.count;
  if (position < shape.offset) {
    if (shape.offset - position < piece.length) piece.length = shape.offset - position;
  } else if (position < splicedEnd) {
    if (splicedEnd - position < piece.length) piece.length = splicedEnd - position;
    piece.spliced = 1;
  } else {
    piece.sourcePosition = position - shape.count + shape.replacedCount;
  }
  return piece;
}

/* The spliced file's length for a source of sourceSize bytes, which may
 * end before the bytes the splice takes out, or within them. */
static inline uint64_t splicedSize(SpliceShape shape, uint64_t sourceSize) {
  if (sourceSize <= shape.offset) return sourceSize;
  if (sourceSize < shape.offset + shape.replacedCount) return shape.offset + shape.count;
  return sourceSize - shape.replacedCount + shape.count;
}

#endif
