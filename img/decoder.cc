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

void refill(ByteSource &source) {
  const int32_t delivered = krnRead(source.handle, source.buffer, source.size);
  // A failed read delivers nothing; a short one marks the end of the file.
  source.available = delivered > 0 ? delivered : 0;
  source.cursor = 0;
}

// Takes count bytes into target.
void takeBytes(ByteSource &source, uint8_t *target, int32_t count) {
  for (int32_t i = 0; i < count; ++i) target[i] = nextByte(source);
}

}  // namespace

uint8_t nextByte(ByteSource &source) {
  if (source.cursor >= source.available) {
    source.exhausted = true;
    return 0;
  }
  const uint8_t byte = source.buffer[source.cursor++];
  if (source.cursor == source.size) refill(source);
  return byte;
}

DecodedRow decodeRow(ByteSource &source, uint8_t *target, int32_t rowBytes, int32_t patternLength) {
  std::memset(target, 0, static_cast<size_t>(rowBytes));
  int32_t repeatCount = 1;
  int32_t pos = 0;
  while (pos < rowBytes) {
    const uint8_t opcode = nextByte(source);
    if (source.exhausted) return {RowStatus::EndOfData, repeatCount};
    const int32_t room = rowBytes - pos;

    if (opcode == kPatternOrScanLine) {
      const uint8_t repeats = nextByte(source);
      if (repeats == 0) {
        const uint8_t marker = nextByte(source);
        const uint8_t count = nextByte(source);
        if (source.exhausted) return {RowStatus::EndOfData, repeatCount};
        if (marker == kReplicationMarker) repeatCount = count == 0 ? 1 : count;
        continue;
      }
      const int64_t output = int64_t{repeats} * patternLength;
      if (output > room) return {RowStatus::Overshoot, repeatCount};
      uint8_t *first = target + pos;
      takeBytes(source, first, patternLength);
      if (source.exhausted) return {RowStatus::EndOfData, repeatCount};
      for (int32_t copy = 1; copy < repeats; ++copy) {
        std::memcpy(first + int64_t{copy} * patternLength, first, static_cast<size_t>(patternLength));
      }
      pos += static_cast<int32_t>(output);
    } else if (opcode == kLiteralRun) {
      const int32_t count = nextByte(source);
      if (source.exhausted) return {RowStatus::EndOfData, repeatCount};
      if (count > room) return {RowStatus::Overshoot, repeatCount};
      takeBytes(source, target + pos, count);
      if (source.exhausted) return {RowStatus::EndOfData, repeatCount};
      pos += count;
    } else {
      const int32_t count = opcode & kSolidCountMask;
      if (count > room) return {RowStatus::Overshoot, repeatCount};
      // The line starts zeroed, so a solid run of zeros has nothing to store.
      if ((opcode & kSolidOnes) != 0) std::memset(target + pos, 0xFF, static_cast<size_t>(count));
      pos += count;
    }
  }
  return {RowStatus::Complete, repeatCount};
}

}  // namespace img
