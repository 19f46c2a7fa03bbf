#include "img/encoder.h"

#include "filter/kernel.h"

namespace img {
namespace {

constexpr uint8_t kLiteralOpcode = 0x80;
constexpr uint8_t kPatternOpcode = 0x00;
constexpr uint8_t kSolidOnesFlag = 0x80;

// Literal bytes wait here until a run or the end of the row closes them.
struct Literal {
  uint8_t bytes[kMaxLiteralBytes];
  int32_t count = 0;
};

Result putLiteral(ByteSink &sink, Literal &literal) {
  Result result = putByte(sink, kLiteralOpcode);
  if (result.isOk()) result = putByte(sink, static_cast<uint8_t>(literal.count));
  for (int32_t i = 0; i < literal.count && result.isOk(); ++i) result = putByte(sink, literal.bytes[i]);
  literal.count = 0;
  return result;
}

// A run of n (2 to 127) bytes of value, value already as it goes to the file.
Result putRun(ByteSink &sink, uint8_t value, int32_t n) {
  const auto count = static_cast<uint8_t>(n);
  if (value == 0xFF) return putByte(sink, static_cast<uint8_t>(kSolidOnesFlag | count));
  if (value == 0x00) return putByte(sink, count);
  Result result = putByte(sink, kPatternOpcode);
  if (result.isOk()) result = putByte(sink, count);
  if (result.isOk()) result = putByte(sink, value);
  return result;
}

}  // namespace

Result writeFullBlock(ByteSink &sink) {
  const int32_t written = krnWrite(sink.handle, sink.block, kBlockBytes);
  sink.fill = 0;
  return written == kBlockBytes ? Result::ok() : Result::module(RESULT_WRITE_FAILED);
}

Result flushSink(ByteSink &sink) {
  const int32_t waiting = sink.fill;
  const int32_t written = krnWrite(sink.handle, sink.block, waiting);
  sink.fill = 0;
  return written == waiting ? Result::ok() : Result::module(RESULT_WRITE_FAILED);
}

Result encodeRow(ByteSink &sink, const uint8_t *row, int32_t rowBytes, bool invert) {
  const uint8_t flip = invert ? 0xFF : 0x00;
  Literal literal;
  int32_t pos = 0;
  while (pos < rowBytes) {
    // k counts the bytes after pos equal to it; the row's last byte is never
    // looked at as the start of a run.
    int32_t k = 0;
    while (pos + k < rowBytes - 1 && k < kMaxRunBytes - 1 && row[pos + k] == row[pos + k + 1]) ++k;
    if (k == 0 && literal.count < kMaxLiteralBytes) {
      literal.bytes[literal.count++] = static_cast<uint8_t>(row[pos] ^ flip);
      ++pos;
      continue;
    }
    if (literal.count > 0) {
      const Result result = putLiteral(sink, literal);
      if (!result.isOk()) return result;
    }
    // A full literal buffer: the same byte opens the next one.
    if (k == 0) continue;
    const int32_t n = k + 1;
    const Result result = putRun(sink, static_cast<uint8_t>(row[pos] ^ flip), n);
    if (!result.isOk()) return result;
    pos += n;
  }
  return literal.count > 0 ? putLiteral(sink, literal) : Result::ok();
}

}  // namespace img
