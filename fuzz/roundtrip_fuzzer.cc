// SPDX-License-Identifier: MIT
// A one-bit picture through fltSave and back through fltLoad comes back
// identical. The input gives the picture and the settings:
//
//   0-1    width, the low 11 bits (0..2047), big-endian
//   2      height (0..255)
//   3      bit 0: the ColorRecord asks for inverted rows
//          bit 1: rowOrder 2 (row index 0 is the bottom row)
//          bit 2: the pixels repeat the content bytes instead of ending in zeros
//          bit 3: the kernel delivers the load's reads in pieces of byte 6 + 1
//          bit 4: a wide picture instead: width 65535 minus the low 10 bits of
//                 bytes 0-1, height the low 2 bits of byte 2
//   4-5    readBufferSize of the load, 19 + the value modulo 8192
//   6      size of the short reads, minus 1
//   7...   the picture's bytes, row after row
//
// Both operations must succeed, free every buffer, close every file, call
// finishConvert once, and the rows must load as they were fetched (inverted
// when asked), top row first.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kernel.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"

using fuzzkernel::check;

namespace {

constexpr size_t kOptionBytes = 7;
constexpr char kFileName[] = "roundtrip.img";

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowBytes = 0;
  std::vector<uint8_t> pixels;  // height rows of rowBytes, index 0 first
  const uint8_t *row(int32_t index) const { return pixels.data() + static_cast<size_t>(index) * rowBytes; }
};

struct Host {
  Picture picture;
  bool bottomUp = false;
  bool invert = false;
  // The save.
  SaveRequest *save = nullptr;
  std::vector<uint8_t> rowBuffer;
  uint8_t colorRecord[16] = {};
  int prepareCalls = 0;
  int finishCalls = 0;
  int32_t nextFetch = 0;
  // The load.
  int32_t readChunk = 0;
  int32_t nextRow = 0;
  bool returned = false;
};

Host *host = nullptr;
int contextToken = 0;

int32_t prepareConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                       uint8_t **rowBuffer, int32_t lineCount, intptr_t paramA, intptr_t paramB,
                       ColorRecord **colorRecord) {
  check(!host->returned, "prepareConvert after fltSave returned");
  check(host->prepareCalls++ == 0, "prepareConvert called twice");
  check(bitmap == host->save->bitmap && bitsPerPixel == 1 && lineCount == 1, "prepareConvert arguments");
  check(convertOption == &host->save->convertOption, "prepareConvert got another convertOption");
  check(paramA == host->save->convertParamA && paramB == host->save->convertParamB, "convert parameters");
  *context = &contextToken;
  *rowBuffer = host->rowBuffer.data();
  *colorRecord = reinterpret_cast<ColorRecord *>(host->colorRecord);
  return 1;
}

int32_t fetchRow(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t lineCount,
                 int32_t convertOption, intptr_t paramA, intptr_t paramB, ColorRecord *colorRecord) {
  check(!host->returned && host->finishCalls == 0, "fetchRow after finishConvert");
  const Picture &picture = host->picture;
  check(bitmap == host->save->bitmap && context == &contextToken && lineCount == 1, "fetchRow arguments");
  check(rowBuffer == host->rowBuffer.data() && colorRecord == reinterpret_cast<ColorRecord *>(host->colorRecord),
        "fetchRow got other buffers");
  check(convertOption == host->save->convertOption && paramA == host->save->convertParamA &&
            paramB == host->save->convertParamB,
        "fetchRow values not passed unchanged");
  const int32_t expected = host->bottomUp ? picture.height - 1 - host->nextFetch : host->nextFetch;
  check(index == expected, "rows fetched out of order");
  ++host->nextFetch;
  if (picture.rowBytes > 0) std::memcpy(rowBuffer, picture.row(index), static_cast<size_t>(picture.rowBytes));
  return 1;
}

int32_t finishConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **rowBuffer,
                      ColorRecord **colorRecord) {
  check(!host->returned, "finishConvert after fltSave returned");
  check(host->finishCalls++ == 0, "finishConvert called twice");
  check(fuzzkernel::liveBuffers() == 0 && fuzzkernel::openHandles() == 0,
        "finishConvert before the save released its buffers and file");
  check(bitmap == host->save->bitmap && convertOption == &host->save->convertOption, "finishConvert arguments");
  check(*context == &contextToken && *rowBuffer == host->rowBuffer.data() &&
            *colorRecord == reinterpret_cast<ColorRecord *>(host->colorRecord),
        "finishConvert did not get what prepareConvert stored");
  return 1;
}

int32_t infoService(const char *fileName, ImageFileInfo *info, intptr_t, intptr_t) {
  // The host's own description reads the file whole; only the load's reads come in pieces.
  fuzzkernel::setReadChunk(0);
  const int32_t result = imgfilterProbeFile(fltInfo, fileName, info, nullptr, 0, nullptr);
  check(result != RESULT_OPEN_FAILED, "the saved file is not there");
  fuzzkernel::setReadChunk(host->readChunk);
  check(result == RESULT_OK, "the saved file does not probe");
  check(info->width == host->picture.width && info->height == host->picture.height && info->bitsPerPixel == 1,
        "the saved file describes another picture");
  return result;
}

int32_t rowSink(intptr_t, BitmapRecord *, uint8_t *row, int32_t, int32_t index, int32_t, intptr_t) {
  check(!host->returned, "rowSink after fltLoad returned");
  const Picture &picture = host->picture;
  check(index == host->nextRow && index < picture.height, "rows loaded out of order");
  ++host->nextRow;
  // File row r is the picture's top row r: index r, or height - 1 - r when
  // index 0 is the bottom row.
  const uint8_t *expected = picture.row(host->bottomUp ? picture.height - 1 - index : index);
  for (int32_t i = 0; i < picture.rowBytes; ++i) {
    const uint8_t want = host->invert ? static_cast<uint8_t>(~expected[i]) : expected[i];
    check(row[i] == want, "a loaded row differs from the saved one");
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kOptionBytes) return -1;
  fuzzkernel::reset();
  Host state;
  host = &state;
  Picture &picture = state.picture;
  const bool wide = (data[3] & 16) != 0;
  picture.width = wide ? 65535 - ((data[0] << 8 | data[1]) & 0x03FF) : (data[0] << 8 | data[1]) & 0x07FF;
  picture.height = wide ? data[2] & 3 : data[2];
  picture.rowBytes = (picture.width + 7) / 8;
  state.invert = (data[3] & 1) != 0;
  state.bottomUp = (data[3] & 2) != 0;
  const bool repeat = (data[3] & 4) != 0;
  const int32_t readBufferSize = 19 + (data[4] << 8 | data[5]) % 8192;
  const int32_t readChunk = (data[3] & 8) != 0 ? data[6] + 1 : 0;
  state.readChunk = readChunk;
  const uint8_t *content = data + kOptionBytes;
  const size_t contentSize = size - kOptionBytes;
  picture.pixels.assign(static_cast<size_t>(picture.rowBytes) * picture.height, 0);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    if (i < contentSize) {
      picture.pixels[i] = content[i];
    } else if (repeat && contentSize > 0) {
      picture.pixels[i] = content[i % contentSize];
    }
  }
  state.rowBuffer.assign(static_cast<size_t>(picture.rowBytes) + 1, 0);
  state.colorRecord[COLOR_RECORD_INVERT_OFFSET] = state.invert ? 1 : 0;

  BitmapRecord saved{};
  saved.width = picture.width;
  saved.height = picture.height;
  saved.bitsPerPixel = 1;
  saved.flags = BITMAP_FLAG_SET_UP;
  saved.rowOrder = state.bottomUp ? ROW_ORDER_BOTTOM_UP : ROW_ORDER_TOP_DOWN;
  SaveRequest save{kFileName, &saved, 1, 7, 0x1A, 0x2B, &prepareConvert, &finishConvert, &fetchRow};
  state.save = &save;
  const int32_t saveResult = fltSave(&save);
  state.returned = true;
  check(saveResult == RESULT_OK, "fltSave failed");
  check(state.finishCalls == 1, "finishConvert not called once");
  check(state.nextFetch == picture.height, "not every row fetched");
  check(fuzzkernel::liveBuffers() == 0 && fuzzkernel::openHandles() == 0, "the save kept a buffer or a file");

  state.returned = false;
  fuzzkernel::setReadChunk(readChunk);
  BitmapRecord loaded{};
  loaded.bitsPerPixel = 1;
  LoadRequest load{kFileName, &loaded, &rowSink, 0, &infoService, readBufferSize, 0};
  const int32_t loadResult = fltLoad(&load);
  state.returned = true;
  check(fuzzkernel::liveBuffers() == 0 && fuzzkernel::openHandles() == 0, "the load kept a buffer or a file");
  if (readChunk == 0 || readChunk >= readBufferSize) {
    check(loadResult == RESULT_OK, "the saved file did not load");
    check(state.nextRow == picture.height, "not every row loaded");
    check(loaded.width == picture.width && loaded.height == picture.height, "the loaded bitmap's size");
  } else {
    // A short read marks the end of the file for the loader: what came
    // before it must still be right.
    check(loadResult == RESULT_OK || loadResult == RESULT_CORRUPT_ROW || loadResult == RESULT_BAD_FORMAT,
          "a short read gave an undocumented result");
  }
  return 0;
}
