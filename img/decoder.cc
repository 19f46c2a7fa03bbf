// SPDX-License-Identifier: MIT
#include "img/decoder.h"

#include <cstring>

#include "img/format.h"
#include "imgfilter/kernel.h"

namespace img {
namespace {

// One read of a whole block; returns the bytes it delivered. A failed read
// delivers nothing; a short one marks the end of the file.
[[gnu::noinline]] int32_t readBlock(int32_t handle, uint8_t *buffer, int32_t size) {
  const int32_t delivered = krnRead(handle, buffer, size);
  return delivered > 0 ? delivered : 0;
}

// Records of text are mostly a few bytes long, shorter than a library
// call's set-up is worth: these are copied and filled by a loop.
constexpr int32_t kShortSpan = 16;

// While a record lies wholly in the delivered bytes and the row has room,
// records of up to kWideStore bytes of output are stored kWideStore bytes at
// a time: the bytes past the record's end are overwritten by the records
// that follow, which finish the row.
constexpr int32_t kWideStore = 32;
// An opcode, a count and the kWideStore bytes that a wide literal store reads.
constexpr int32_t kWideRecordBytes = 2 + kWideStore;

void storeWide(uint8_t *out, uint64_t word) {
  for (int32_t i = 0; i < kWideStore; i += 8) std::memcpy(out + i, &word, sizeof word);
}

void copyWide(uint8_t *out, const uint8_t *in) {
  uint8_t bytes[kWideStore];
  std::memcpy(bytes, in, sizeof bytes);
  std::memcpy(out, bytes, sizeof bytes);
}

// count bytes of the word's repeated bytes, count >= kWideStore, by wide
// stores, the last ending at out + count: none lands past the run. The word
// repeats with a period that divides kWideStore, so the overlap agrees.
void fillRun(uint8_t *out, int32_t count, uint64_t word) {
  for (int32_t i = 0; i + kWideStore < count; i += kWideStore) storeWide(out + i, word);
  storeWide(out + count - kWideStore, word);
}

// count bytes, count >= kWideStore, copied by wide copies, the last ending at
// out + count.
void copyRun(uint8_t *out, const uint8_t *in, int32_t count) {
  for (int32_t i = 0; i + kWideStore < count; i += kWideStore) copyWide(out + i, in + i);
  copyWide(out + count - kWideStore, in + count - kWideStore);
}

// The byte source's state held in locals while a row decodes: the row's
// stores cannot alias them, so they stay in registers. Written back to the
// ByteSource when the row is done.
class Reader {
 public:
  explicit Reader(const ByteSource &source) : source_(source) {}
  void storeInto(ByteSource &source) const { source = source_; }
  bool exhausted() const { return source_.exhausted; }

  // nextByte.
  uint8_t take() {
    if (source_.cursor >= source_.available) {
      source_.exhausted = true;
      return 0;
    }
    const uint8_t byte = source_.buffer[source_.cursor++];
    if (source_.cursor == source_.size) refill();
    return byte;
  }

  // Takes count bytes into target, as count calls of take() would, with the
  // same reads in the same order: the bytes come by block copies out of the
  // buffer, up to its end or to the end of what the last read delivered, and
  // the buffer is refilled as soon as the cursor reaches its size. Bytes that
  // no read delivered are 0, and the source is then exhausted.
  void takeSpan(uint8_t *target, int32_t count) {
    // A span that ends before the delivered bytes do cannot reach the
    // block's end either: no refill, no end of data.
    if (count < source_.available - source_.cursor && count <= kShortSpan) {
      const uint8_t *from = source_.buffer + source_.cursor;
      for (int32_t i = 0; i < count; ++i) target[i] = from[i];
      source_.cursor += count;
      return;
    }
    while (count > 0) {
      if (source_.cursor >= source_.available) {
        source_.exhausted = true;
        std::memset(target, 0, static_cast<size_t>(count));
        return;
      }
      const int32_t ready = source_.available - source_.cursor;
      const int32_t n = count < ready ? count : ready;
      std::memcpy(target, source_.buffer + source_.cursor, static_cast<size_t>(n));
      source_.cursor += n;
      target += n;
      count -= n;
      if (source_.cursor == source_.size) refill();
    }
  }

  // Decodes records into [out, rowEnd) for as long as each record lies
  // wholly before the end of the delivered bytes, so that none reaches the
  // block's end and needs a refill, and the row has room for a wide store.
  // Stops before any other record: a pattern of more than two bytes, a
  // literal that runs past the delivered bytes, and the end of the row are
  // left to the byte-by-byte path. Returns where the output stands, or null
  // when a record would carry the line past rowEnd; the source then stands
  // where the byte-by-byte path leaves it on that record.
  uint8_t *takeWholeRecords(uint8_t *out, uint8_t *rowEnd, int32_t patternLength, int32_t &repeatCount) {
    if (source_.available - source_.cursor <= kWideRecordBytes) return out;
    const uint8_t *in = source_.buffer + source_.cursor;
    // Strictly before the delivered end, so that no record ends on the block's end.
    const uint8_t *const deliveredEnd = source_.buffer + source_.available;
    const uint8_t *const last = deliveredEnd - kWideRecordBytes - 1;
    uint8_t *result = out;
    while (in <= last && rowEnd - out >= kWideStore) {
      const uint8_t opcode = in[0];
      const int32_t solid = opcode & IMG_SOLID_COUNT_MASK;
      if (solid != 0) {
        if (solid > rowEnd - out) {
          in += 1;
          result = nullptr;
          break;
        }
        const uint64_t word = (opcode & IMG_SOLID_ONES) != 0 ? ~uint64_t{0} : 0;
        if (solid <= kWideStore) {
          storeWide(out, word);
        } else {
          fillRun(out, solid, word);
        }
        out += solid;
        in += 1;
      } else if (opcode == IMG_OP_LITERAL) {
        const int32_t count = in[1];
        if (count > rowEnd - out) {
          in += 2;
          result = nullptr;
          break;
        }
        if (count <= kWideStore) {
          copyWide(out, in + 2);
        } else if (count < deliveredEnd - (in + 2)) {
          copyRun(out, in + 2, count);
        } else {
          break;
        }
        out += count;
        in += 2 + count;
      } else {
        const uint8_t repeats = in[1];
        if (repeats == 0) {
          if (in[2] == IMG_REPLICATION_MARK) repeatCount = in[3] == 0 ? 1 : in[3];
          in += 4;
          continue;
        }
        if (patternLength > 2 || patternLength == 0) break;
        const int32_t output = repeats * patternLength;
        if (output > rowEnd - out) {
          in += 2;
          result = nullptr;
          break;
        }
        // The pattern's bytes repeated through a word: one byte, or two in
        // file order.
        uint64_t word;
        if (patternLength == 1) {
          word = in[2] * uint64_t{0x0101010101010101};
        } else {
          uint16_t pair;
          std::memcpy(&pair, in + 2, sizeof pair);
          word = pair * uint64_t{0x0001000100010001};
        }
        // A pattern of two bytes has an even output, so the last wide store
        // of a long run keeps the pattern's phase.
        if (output <= kWideStore) {
          storeWide(out, word);
        } else {
          fillRun(out, output, word);
        }
        out += output;
        in += 2 + patternLength;
      }
      result = out;
    }
    source_.cursor = static_cast<int32_t>(in - source_.buffer);
    return result;
  }

 private:
  void refill() {
    source_.available = readBlock(source_.handle, source_.buffer, source_.size);
    source_.cursor = 0;
  }

  ByteSource source_;
};

// Fills first[patternLength, total) with copies of the pattern at first:
// each block copy doubles what is there.
void repeatPattern(uint8_t *first, size_t patternLength, size_t total) {
  if (patternLength == 1) {
    std::memset(first + 1, first[0], total - 1);
    return;
  }
  for (size_t filled = patternLength; filled < total;) {
    const size_t n = filled < total - filled ? filled : total - filled;
    std::memcpy(first + filled, first, n);
    filled += n;
  }
}

enum class Step { Stored, Overshoot, EndOfData };

// Takes one record through take() and stores its output at target + pos.
Step decodeRecord(Reader &reader, uint8_t *target, int32_t &pos, int32_t rowBytes, int32_t patternLength,
                  int32_t &repeatCount) {
  const uint8_t opcode = reader.take();
  if (reader.exhausted()) return Step::EndOfData;
  const int32_t room = rowBytes - pos;

  if (opcode == IMG_OP_PATTERN_OR_SCAN_LINE) {
    const uint8_t repeats = reader.take();
    if (repeats == 0) {
      const uint8_t marker = reader.take();
      const uint8_t count = reader.take();
      if (reader.exhausted()) return Step::EndOfData;
      if (marker == IMG_REPLICATION_MARK) repeatCount = count == 0 ? 1 : count;
      return Step::Stored;
    }
    const int64_t output = int64_t{repeats} * patternLength;
    if (output > room) return Step::Overshoot;
    uint8_t *first = target + pos;
    reader.takeSpan(first, patternLength);
    if (reader.exhausted()) return Step::EndOfData;
    if (output > 0) repeatPattern(first, static_cast<size_t>(patternLength), static_cast<size_t>(output));
    pos += static_cast<int32_t>(output);
  } else if (opcode == IMG_OP_LITERAL) {
    const int32_t count = reader.take();
    if (reader.exhausted()) return Step::EndOfData;
    if (count > room) return Step::Overshoot;
    reader.takeSpan(target + pos, count);
    if (reader.exhausted()) return Step::EndOfData;
    pos += count;
  } else {
    const int32_t count = opcode & IMG_SOLID_COUNT_MASK;
    if (count > room) return Step::Overshoot;
    const uint8_t fill = (opcode & IMG_SOLID_ONES) != 0 ? 0xFF : 0x00;
    if (count <= kShortSpan) {
      for (int32_t i = 0; i < count; ++i) target[pos + i] = fill;
    } else {
      std::memset(target + pos, fill, static_cast<size_t>(count));
    }
    pos += count;
  }
  return Step::Stored;
}

DecodedRow rowOf(Step step, int32_t repeatCount) {
  return {step == Step::Overshoot ? RowStatus::Overshoot : RowStatus::EndOfData, repeatCount};
}

// Every record stores all of its output, so a complete line has had each of
// its bytes written and needs no clearing first.
DecodedRow decodeRecords(Reader &reader, uint8_t *target, int32_t rowBytes, int32_t patternLength, bool wholeRecords) {
  int32_t repeatCount = 1;
  int32_t pos = 0;
  while (pos < rowBytes) {
    if (wholeRecords) {
      uint8_t *const out = reader.takeWholeRecords(target + pos, target + rowBytes, patternLength, repeatCount);
      if (out == nullptr) return {RowStatus::Overshoot, repeatCount};
      pos = static_cast<int32_t>(out - target);
      if (pos == rowBytes) break;
    }
    const Step step = decodeRecord(reader, target, pos, rowBytes, patternLength, repeatCount);
    if (step != Step::Stored) return rowOf(step, repeatCount);
  }
  return {RowStatus::Complete, repeatCount};
}

}  // namespace

uint8_t nextByte(ByteSource &source) {
  Reader reader(source);
  const uint8_t byte = reader.take();
  reader.storeInto(source);
  return byte;
}

DecodedRow decodeRow(ByteSource &source, uint8_t *target, int32_t rowBytes, int32_t patternLength) {
  Reader reader(source);
  const DecodedRow row = decodeRecords(reader, target, rowBytes, patternLength, true);
  reader.storeInto(source);
  return row;
}

DecodedRow decodeRowByteByByte(ByteSource &source, uint8_t *target, int32_t rowBytes, int32_t patternLength) {
  Reader reader(source);
  const DecodedRow row = decodeRecords(reader, target, rowBytes, patternLength, false);
  reader.storeInto(source);
  return row;
}

}  // namespace img
