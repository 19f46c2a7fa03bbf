// SPDX-License-Identifier: MIT
/*
 * The GEM IMG format, written down once. The codec and the hosts' shared
 * support (support/) both read it from here; plain C, so that both can.
 *
 * A file is a header of 16-bit big-endian words, then the picture's scan
 * lines as a stream of records.
 *
 *   word  bytes  field
 *   0     0-1    format version: 1
 *   1     2-3    header length in words: 8, or 9 with one extra word
 *   2     4-5    planes: 1 (monochrome) or 4 (sixteen colours)
 *   3     6-7    pattern length: the bytes of a pattern run's pattern
 *   4     8-9    pixel width in micrometres
 *   5     10-11  pixel height in micrometres
 *   6     12-13  image width in pixels
 *   7     14-15  image height in rows
 *   8     16-17  only when the header length is 9; not read
 *
 * The module reads a header of version 1, 8 or 9 words and 1 or 4 planes
 * (imgIsAcceptedHeader) and nothing else. Longer headers carry extensions:
 * XIMG's holds "XIMG" in bytes 16-19, a colour model word and a palette of
 * three words (red, green, blue, 0-1000) a colour, 11 + 3 * 2^planes words
 * in all.
 *
 * The records start right after the header, each with an opcode byte:
 *
 *   00 n p...    pattern run: the pattern length's bytes p, n times (n >= 1)
 *   00 00 FF n   scan-line replication: the scan line that follows occurs
 *                n times (0 is taken as 1)
 *   00 00 x y    any other scan-line record: consumed and ignored
 *   80 n b...    literal run: the n bytes b (n may be 0)
 *   1nnnnnnn     solid run of nnnnnnn bytes of FF (n >= 1)
 *   0nnnnnnn     solid run of nnnnnnn bytes of 00 (n >= 1)
 *
 * A scan line is one row of (width + 7) / 8 bytes a plane, the planes one
 * after the other, plane 0 first; it is complete when its records have made
 * exactly that many bytes, and a record that would make more makes the
 * line corrupt. Records never span scan lines.
 */
#ifndef IMG_FORMAT_H
#define IMG_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The header. */
enum {
  IMG_WORD_VERSION = 0,
  IMG_WORD_HEADER_WORDS = 1,
  IMG_WORD_PLANES = 2,
  IMG_WORD_PATTERN_LENGTH = 3,
  IMG_WORD_PIXEL_WIDTH = 4,
  IMG_WORD_PIXEL_HEIGHT = 5,
  IMG_WORD_WIDTH = 6,
  IMG_WORD_HEIGHT = 7,

  IMG_VERSION = 1,
  IMG_SHORT_HEADER_WORDS = 8,
  IMG_LONG_HEADER_WORDS = 9,
  IMG_SHORT_HEADER_BYTES = 16,
  IMG_LONG_HEADER_BYTES = 18,
  IMG_MONOCHROME_PLANES = 1,
  IMG_COLOUR_PLANES = 4,
  /* The largest width and height a header can hold. */
  IMG_MAX_DIMENSION = 65535,
  /* An XIMG header's "XIMG", at this byte. */
  IMG_XIMG_MARK_OFFSET = 16
};

/* The records. */
enum {
  IMG_OP_PATTERN_OR_SCAN_LINE = 0x00,
  IMG_OP_LITERAL = 0x80,
  /* A solid run's opcode: the bit that makes its bytes FF, and its count. */
  IMG_SOLID_ONES = 0x80,
  IMG_SOLID_COUNT_MASK = 0x7F,
  /* The third byte of a scan-line replication, 00 00 FF n. */
  IMG_REPLICATION_MARK = 0xFF,
  /* The longest run one record holds: a solid run's count has 7 bits. */
  IMG_MAX_RUN_BYTES = 127
};

/* Word index of a header, from its first 2 * (index + 1) bytes. */
static inline uint32_t imgHeaderWord(const uint8_t *header, size_t index) {
  return (uint32_t)header[2 * index] << 8 | header[2 * index + 1];
}

/* The acceptance rule: whether the first bytes of a file begin a header that
 * the module reads: version 1, 8 or 9 header words, 1 or 4 planes. Needs the
 * first 6 bytes; the file must then hold the whole header. */
static inline int imgIsAcceptedHeader(const uint8_t *header) {
  const uint32_t words = imgHeaderWord(header, IMG_WORD_HEADER_WORDS);
  const uint32_t planes = imgHeaderWord(header, IMG_WORD_PLANES);
  return imgHeaderWord(header, IMG_WORD_VERSION) == IMG_VERSION &&
         (words == IMG_SHORT_HEADER_WORDS || words == IMG_LONG_HEADER_WORDS) &&
         (planes == IMG_MONOCHROME_PLANES || planes == IMG_COLOUR_PLANES);
}

/* Where the records of an accepted header start: 16 for 8 words, else 18.
 * Read from the length's low byte alone, as the loader has always read it,
 * also from a header that a host described without the module's probe. */
static inline int32_t imgHeaderBytes(const uint8_t *header) {
  return header[2 * IMG_WORD_HEADER_WORDS + 1] == IMG_SHORT_HEADER_WORDS ? IMG_SHORT_HEADER_BYTES
                                                                         : IMG_LONG_HEADER_BYTES;
}

#ifdef __cplusplus
}
#endif

#endif
