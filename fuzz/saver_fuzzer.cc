// SPDX-License-Identifier: MIT
// The saver with a host and a kernel that misbehave as the input says. The
// first kOptionBytes of the input are options, the rest the picture's bytes:
//
//   0      request bitsPerPixel: below 0xF0 it is 1, else the byte, signed
//   1      bit 0: dimensions are raw signed 32-bit values (bytes 2-5 width,
//          6-9 height); otherwise width is bytes 2-3 modulo 2048, height byte 6
//   10     bits 0-2: prepareConvert's result (1, 2, 0, -2, 1000, INT32_MIN, 1, 1)
//          bit 3: prepareConvert leaves the row buffer null
//          bit 4: it leaves the ColorRecord null
//          bit 5: the ColorRecord asks for inverted rows
//          bits 6-7: rowOrder 0, 1, 2 or -1
//   11     the fetch (counted from 0) that fails; 0xFF: none (with raw
//          dimensions at the latest the fetch past the first MiB of rows)
//   12     its value (0, -3, 2, -1)
//   13     the nth krnAlloc fails (0: none)
//   14     bit 0: krnOpen fails
//   15     the nth krnWrite (0: none) reports byte 16, signed, instead
//
// After every save the harness checks: no callback without a supported
// request, finishConvert exactly once after prepareConvert and only after
// every buffer and file was released, rows fetched in order, no file created
// when the conversion failed to set up, and a result that the save documents
// (1, -1, -5, -9, -14, -27) or exactly the host's failure value.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kernel.h"
#include "imgfilter/records.h"

using fuzzkernel::check;

namespace {

constexpr size_t kOptionBytes = 17;
constexpr char kFileName[] = "save.img";
constexpr int32_t kPrepareResults[8] = {1, 2, 0, -2, 1000, INT32_MIN, 1, 1};
constexpr int32_t kFetchFailures[4] = {0, -3, 2, -1};
constexpr int32_t kRowOrders[4] = {ROW_ORDER_TOP_DOWN, 1, ROW_ORDER_BOTTOM_UP, -1};

int32_t signedByte(uint8_t byte) { return byte < 128 ? byte : byte - 256; }
int32_t int32At(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

struct Host {
  SaveRequest *request = nullptr;
  int32_t prepareResult = 1;
  bool nullRowBuffer = false;
  bool nullColorRecord = false;
  int failFetch = -1;
  int32_t failValue = 0;
  const uint8_t *content = nullptr;
  size_t contentSize = 0;
  int32_t rowBytes = 0;
  int32_t height = 0;
  bool bottomUp = false;
  std::vector<uint8_t> rowBuffer;
  uint8_t colorRecord[16] = {};
  int prepareCalls = 0;
  int finishCalls = 0;
  int fetches = 0;
  bool fetchFailed = false;
  bool returned = false;
};

Host *host = nullptr;
int contextToken = 0;

int32_t prepareConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                       uint8_t **rowBuffer, int32_t lineCount, intptr_t, intptr_t, ColorRecord **colorRecord) {
  check(!host->returned, "prepareConvert after fltSave returned");
  check(host->prepareCalls++ == 0, "prepareConvert called twice");
  check(bitmap == host->request->bitmap && bitsPerPixel == 1 && lineCount == 1, "prepareConvert arguments");
  check(convertOption == &host->request->convertOption, "prepareConvert got another convertOption");
  check(*context == nullptr && *rowBuffer == nullptr && *colorRecord == nullptr,
        "prepareConvert's out values not null beforehand");
  *context = &contextToken;
  if (!host->nullRowBuffer) *rowBuffer = host->rowBuffer.data();
  if (!host->nullColorRecord) *colorRecord = reinterpret_cast<ColorRecord *>(host->colorRecord);
  return host->prepareResult;
}

int32_t fetchRow(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t lineCount,
                 int32_t, intptr_t, intptr_t, ColorRecord *colorRecord) {
  check(!host->returned && host->finishCalls == 0, "fetchRow after finishConvert");
  check(host->prepareResult >= 1 && !host->nullRowBuffer && !host->nullColorRecord,
        "fetchRow after a failed conversion set-up");
  check(!host->fetchFailed, "fetchRow after a fetch failed");
  check(bitmap == host->request->bitmap && context == &contextToken && lineCount == 1, "fetchRow arguments");
  check(rowBuffer == host->rowBuffer.data() && colorRecord == reinterpret_cast<ColorRecord *>(host->colorRecord),
        "fetchRow got other buffers");
  const int32_t expected = host->bottomUp ? host->height - 1 - host->fetches : host->fetches;
  check(index == expected, "rows fetched out of order");
  if (host->fetches++ == host->failFetch) {
    host->fetchFailed = true;
    return host->failValue;
  }
  for (int32_t i = 0; i < host->rowBytes; ++i) {
    const size_t at = static_cast<size_t>(index) * static_cast<size_t>(host->rowBytes) + static_cast<size_t>(i);
    rowBuffer[i] = at < host->contentSize ? host->content[at] : 0;
  }
  return 1;
}

int32_t finishConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **,
                      ColorRecord **) {
  check(!host->returned, "finishConvert after fltSave returned");
  check(host->prepareCalls == 1, "finishConvert without prepareConvert");
  check(host->finishCalls++ == 0, "finishConvert called twice");
  check(fuzzkernel::liveBuffers() == 0 && fuzzkernel::openHandles() == 0,
        "finishConvert before the save released its buffers and file");
  check(bitmap == host->request->bitmap && convertOption == &host->request->convertOption && *context == &contextToken,
        "finishConvert arguments");
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kOptionBytes) return -1;
  fuzzkernel::reset();
  Host state;
  host = &state;
  const int32_t bitsPerPixel = data[0] < 0xF0 ? 1 : signedByte(data[0]);
  const bool raw = (data[1] & 1) != 0;
  const int32_t width = raw ? int32At(data + 2) : (data[2] << 8 | data[3]) % 2048;
  const int32_t height = raw ? int32At(data + 6) : data[6];
  state.prepareResult = kPrepareResults[data[10] & 7];
  state.nullRowBuffer = (data[10] & 8) != 0;
  state.nullColorRecord = (data[10] & 16) != 0;
  state.colorRecord[COLOR_RECORD_INVERT_OFFSET] = (data[10] & 32) != 0 ? 1 : 0;
  const int32_t rowOrder = kRowOrders[data[10] >> 6];
  state.failFetch = data[11] == 0xFF ? -1 : data[11];
  state.failValue = kFetchFailures[data[12] & 3];
  fuzzkernel::failAllocAt(data[13]);
  if ((data[14] & 1) != 0) fuzzkernel::failOpenAt(1);
  fuzzkernel::failWriteAt(data[15], signedByte(data[16]));
  state.content = data + kOptionBytes;
  state.contentSize = size - kOptionBytes;
  const bool describable = width >= 0 && width <= 65535 && height >= 0 && height <= 65535;
  // Rows of a picture the header cannot describe are never fetched; the
  // buffer is only as large as the rows that can be.
  state.rowBytes = describable ? (width + 7) / 8 : 0;
  if (raw && describable) {
    // A raw size may ask for four gigapixels, whose save takes seconds under
    // the sanitizers: the host gives up after a megabyte of rows.
    const int32_t rowLimit = (1 << 20) / (state.rowBytes > 0 ? state.rowBytes : 1);
    if (state.failFetch < 0 || state.failFetch > rowLimit) state.failFetch = rowLimit;
  }
  state.height = height;
  state.bottomUp = rowOrder == ROW_ORDER_BOTTOM_UP;
  state.rowBuffer.assign(static_cast<size_t>(state.rowBytes) + 1, 0);

  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.rowOrder = rowOrder;
  SaveRequest request{kFileName, &bitmap, bitsPerPixel, 3, 0, 0, &prepareConvert, &finishConvert, &fetchRow};
  state.request = &request;
  const int32_t result = fltSave(&request);
  state.returned = true;

  check(fuzzkernel::liveBuffers() == 0 && fuzzkernel::openHandles() == 0, "the save kept a buffer or a file");
  if (bitsPerPixel != 1) {
    check(result == RESULT_BAD_BITS && state.prepareCalls == 0, "an unsupported depth not refused first");
    return 0;
  }
  if (!describable) {
    check(result == RESULT_BAD_FORMAT && state.prepareCalls == 0 && fuzzkernel::openCount() == 0,
          "a picture the header cannot describe not refused before any callback and file");
    return 0;
  }
  check(state.prepareCalls == 1 && state.finishCalls == 1, "prepareConvert and finishConvert not once each");
  if (state.prepareResult < 1) {
    check(result == state.prepareResult, "prepareConvert's failure not passed back unchanged");
    check(fuzzkernel::openCount() == 0, "a file created after a failed conversion set-up");
    return 0;
  }
  if (state.nullRowBuffer || state.nullColorRecord) {
    check(result < 0 && result != RESULT_BAD_BITS, "a set-up without its buffers not refused");
    check(fuzzkernel::openCount() == 0, "a file created without the conversion's buffers");
    return 0;
  }
  if (state.fetchFailed) {
    check(result == state.failValue, "fetchRow's failure not passed back unchanged");
  } else {
    check(result == RESULT_OK || result == RESULT_NO_MEMORY || result == RESULT_WRITE_FAILED ||
              result == RESULT_CREATE_FAILED,
          "a result that the save does not document");
  }
  if (result == RESULT_OK) {
    check(state.fetches == height, "success without every row");
    const std::vector<uint8_t> *file = fuzzkernel::file(kFileName);
    check(file != nullptr && file->size() >= 16, "success without a whole header");
    // One header word a group.
    // clang-format off
    const uint8_t header[16] = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x55, 0x00, 0x55,
                                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                                static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
    // clang-format on
    check(std::memcmp(file->data(), header, sizeof header) == 0, "the header bytes");
  }
  if (result == RESULT_WRITE_FAILED) {
    check(data[15] != 0 && fuzzkernel::writeCount() >= data[15], "a write failure without a failed write");
  }
  return 0;
}
