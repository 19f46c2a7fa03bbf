// SPDX-License-Identifier: MIT
// The byte sink and the run encoder of the saver.
//
// Each one-bit row becomes records of three kinds (img/format.h has
// the whole record set): solid runs of 0x00 or 0xFF bytes, runs of a one-byte
// pattern, and literal runs. The encoder never writes scan-line records, and
// records never span rows. Its output is fixed to the byte:
//   - two or more equal bytes are a run, cut after 127 bytes; a rest of two
//     or more bytes is another run, a rest of one goes into the next literal;
//   - the last byte of a row never starts a run;
//   - literal runs carry 1 to 126 bytes.
#ifndef IMG_ENCODER_H
#define IMG_ENCODER_H

#include <cstdint>

#include "img/format.h"
#include "img/result.h"

namespace img {

// The output block: the file receives whole blocks of this size, then one
// final partial block.
constexpr int32_t kBlockBytes = 32768;
// Longest run of one record; solid-run opcodes hold the count in 7 bits.
constexpr int32_t kMaxRunBytes = IMG_MAX_RUN_BYTES;
// Longest literal run that the encoder writes.
constexpr int32_t kMaxLiteralBytes = 126;

// The output buffer of one save. The sink does not own the block or the
// handle; the saver's guards do.
struct ByteSink {
  int32_t handle;  // file being written
  uint8_t *block;  // kBlockBytes bytes
  int32_t fill;    // bytes of block waiting to be written
};

// Writes the waiting bytes with one kernel write, also when there are none.
// Returns RESULT_OK when the kernel reports exactly that many, otherwise
// RESULT_WRITE_FAILED.
Result flushSink(ByteSink &sink);

// Codes the rowBytes bytes of row into records, every byte inverted when
// invert is set. Each record byte is appended to the block, and a block that
// fills is written whole at once, also in the middle of a record. Stops at the first failed block write and returns
// RESULT_WRITE_FAILED; otherwise RESULT_OK.
Result encodeRow(ByteSink &sink, const uint8_t *row, int32_t rowBytes, bool invert);

}  // namespace img

#endif
