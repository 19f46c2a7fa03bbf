#include "img/decoder.h"

#include <cstring>

#include "filter/kernel.h"

namespace img {
namespace {

constexpr uint8_t kPatternOrScanLine = 0x00;
constexpr uint8_t kLiteralRun = 0x80;
constexpr uint8_t kSolidOnes = 0x80;
constexpr uint8_t kSolidCountMask = 0x7F;
constexpr uint8_t kReplicationMarker = 0xFF;

// One read of a whole block; returns the bytes it delivered. A failed read
// delivers nothing; a short one marks the end of the file.
[[gnu::noinline]] int32_t readBlock(int32_t handle, uint8_t *buffer, int32_t size) {
  const int32_t delivered = krnRead(handle, buffer, size);
  return delivered > 0 ? delivered : 0;
}

// Records of text are mostly a few bytes long, shorter than a library
// call's set-up is worth: these are copied and filled by a loop.
constexpr int32_t kShortSpan = 16;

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

DecodedRow decodeRecords(Reader &reader, uint8_t *target, int32_t rowBytes, int32_t patternLength) {
  std::memset(target, 0, static_cast<size_t>(rowBytes));
  int32_t repeatCount = 1;
  int32_t pos = 0;
  while (pos < rowBytes) {
    const uint8_t opcode = reader.take();
    if (reader.exhausted()) return {RowStatus::EndOfData, repeatCount};
    const int32_t room = rowBytes - pos;

    if (opcode == kPatternOrScanLine) {
      const uint8_t repeats = reader.take();
      if (repeats == 0) {
        const uint8_t marker = reader.take();
        const uint8_t count = reader.take();
        if (reader.exhausted()) return {RowStatus::EndOfData, repeatCount};
        if (marker == kReplicationMarker) repeatCount = count == 0 ? 1 : count;
        continue;
      }
      const int64_t output = int64_t{repeats} * patternLength;
      if (output > room) return {RowStatus::Overshoot, repeatCount};
      uint8_t *first = target + pos;
      reader.takeSpan(first, patternLength);
      if (reader.exhausted()) return {RowStatus::EndOfData, repeatCount};
      if (output > 0) repeatPattern(first, static_cast<size_t>(patternLength), static_cast<size_t>(output));
      pos += static_cast<int32_t>(output);
    } else if (opcode == kLiteralRun) {
      const int32_t count = reader.take();
      if (reader.exhausted()) return {RowStatus::EndOfData, repeatCount};
      if (count > room) return {RowStatus::Overshoot, repeatCount};
      reader.takeSpan(target + pos, count);
      if (reader.exhausted()) return {RowStatus::EndOfData, repeatCount};
      pos += count;
    } else {
      const int32_t count = opcode & kSolidCountMask;
      if (count > room) return {RowStatus::Overshoot, repeatCount};
      // The line starts zeroed, so a solid run of zeros has nothing to store.
      if ((opcode & kSolidOnes) != 0) {
        if (count <= kShortSpan) {
          for (int32_t i = 0; i < count; ++i) target[pos + i] = 0xFF;
        } else {
          std::memset(target + pos, 0xFF, static_cast<size_t>(count));
        }
      }
      pos += count;
    }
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
  const DecodedRow row = decodeRecords(reader, target, rowBytes, patternLength);
  reader.storeInto(source);
  return row;
}

}  // namespace img
