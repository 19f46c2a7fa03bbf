// SPDX-License-Identifier: MIT
#include "img/encoder.h"

#include <bit>
#include <cstring>

#include "img/format.h"
#include "imgfilter/kernel.h"

namespace img {
namespace {

// One whole block to the file. RESULT_WRITE_FAILED unless the kernel reports
// all of it. Takes the fields, not the sink, so that the encoder's copy of
// them never has its address taken.
[[gnu::noinline]] Result writeBlock(int32_t handle, const uint8_t *block) {
  return krnWrite(handle, block, kBlockBytes) == kBlockBytes ? Result::ok() : Result::module(RESULT_WRITE_FAILED);
}

// The sink's fill level held in a local while a row is coded: the stores
// into the block cannot alias it, so it stays in a register. Written back
// when the row is done.
class Writer {
 public:
  explicit Writer(ByteSink &sink) : sink_(sink), handle_(sink.handle), block_(sink.block), fill_(sink.fill) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() { sink_.fill = fill_; }

  // Appends one byte; a block that fills is written at once.
  Result putByte(uint8_t byte) {
    block_[fill_++] = byte;
    return fill_ == kBlockBytes ? writeFull() : Result::ok();
  }

  // Puts count row bytes, each XORed with flip, as putByte would one by one: a
  // block that fills is written at once and the rest goes into the next one.
  Result putBytes(const uint8_t *bytes, int32_t count, uint8_t flip) {
    while (count > 0) {
      const int32_t room = kBlockBytes - fill_;
      const int32_t n = count < room ? count : room;
      uint8_t *to = block_ + fill_;
      if (flip == 0) {
        std::memcpy(to, bytes, static_cast<size_t>(n));
      } else {
        for (int32_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(bytes[i] ^ flip);
      }
      fill_ += n;
      bytes += n;
      count -= n;
      if (fill_ == kBlockBytes) {
        const Result result = writeFull();
        if (!result.isOk()) return result;
      }
    }
    return Result::ok();
  }

 private:
  Result writeFull() {
    fill_ = 0;
    return writeBlock(handle_, block_);
  }

  ByteSink &sink_;
  const int32_t handle_;
  uint8_t *const block_;
  int32_t fill_;
};

// A run of n (2 to 127) bytes of value, value already as it goes to the file.
Result putRun(Writer &out, uint8_t value, int32_t n) {
  const auto count = static_cast<uint8_t>(n);
  if (value == 0xFF) return out.putByte(static_cast<uint8_t>(IMG_SOLID_ONES | count));
  if (value == 0x00) return out.putByte(count);
  Result result = out.putByte(IMG_OP_PATTERN_OR_SCAN_LINE);
  if (result.isOk()) result = out.putByte(count);
  if (result.isOk()) result = out.putByte(value);
  return result;
}

// The scans below look at eight row bytes at once. A word holds row bytes in
// memory order; the first byte of the row is its lowest byte on a
// little-endian machine and its highest on a big-endian one.
uint64_t loadWord(const uint8_t *bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Index, in memory order, of the first non-zero byte of a non-zero word.
int32_t firstNonZeroByte(uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(word) / 8;
  return std::countl_zero(word) / 8;
}

// A word with 0x80 in each byte that is zero in word and 0 elsewhere, exactly
// (no borrow from one byte reaches another).
uint64_t zeroBytes(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Where the next run starts: the first p from pos on with p < rowBytes - 1
// and row[p] equal to row[p + 1]; rowBytes when there is none, so that the
// last byte of a row never starts a run.
int32_t findRunStart(const uint8_t *row, int32_t pos, int32_t rowBytes) {
  int32_t p = pos;
  for (; p + 9 <= rowBytes; p += 8) {
    const uint64_t equal = zeroBytes(loadWord(row + p) ^ loadWord(row + p + 1));
    if (equal != 0) return p + firstNonZeroByte(equal);
  }
  for (; p < rowBytes - 1; ++p) {
    if (row[p] == row[p + 1]) return p;
  }
  return rowBytes;
}

// How many bytes after pos equal row[pos]: at most 126, and never counting
// the last byte of the row.
int32_t countRepeats(const uint8_t *row, int32_t pos, int32_t rowBytes) {
  const int32_t limit = rowBytes - 1 - pos < kMaxRunBytes - 1 ? rowBytes - 1 - pos : kMaxRunBytes - 1;
  const uint8_t *after = row + pos + 1;
  const uint64_t value = 0x0101010101010101ULL * row[pos];
  int32_t k = 0;
  for (; k + 8 <= limit; k += 8) {
    const uint64_t differing = loadWord(after + k) ^ value;
    if (differing != 0) return k + firstNonZeroByte(differing);
  }
  while (k < limit && after[k] == row[pos]) ++k;
  return k;
}

}  // namespace

Result flushSink(ByteSink &sink) {
  const int32_t waiting = sink.fill;
  const int32_t written = krnWrite(sink.handle, sink.block, waiting);
  sink.fill = 0;
  return written == waiting ? Result::ok() : Result::module(RESULT_WRITE_FAILED);
}

// A row is stretches of bytes that start no run, each coded as literal runs
// of at most 126 bytes, each followed by a run.
Result encodeRow(ByteSink &sink, const uint8_t *row, int32_t rowBytes, bool invert) {
  const uint8_t flip = invert ? 0xFF : 0x00;
  Writer out(sink);
  int32_t pos = 0;
  while (pos < rowBytes) {
    const int32_t runStart = findRunStart(row, pos, rowBytes);
    while (pos < runStart) {
      const int32_t n = runStart - pos < kMaxLiteralBytes ? runStart - pos : kMaxLiteralBytes;
      Result result = out.putByte(IMG_OP_LITERAL);
      if (result.isOk()) result = out.putByte(static_cast<uint8_t>(n));
      if (result.isOk()) result = out.putBytes(row + pos, n, flip);
      if (!result.isOk()) return result;
      pos += n;
    }
    if (pos == rowBytes) break;
    const int32_t n = countRepeats(row, pos, rowBytes) + 1;
    const Result result = putRun(out, static_cast<uint8_t>(row[pos] ^ flip), n);
    if (!result.isOk()) return result;
    pos += n;
  }
  return Result::ok();
}

}  // namespace img
