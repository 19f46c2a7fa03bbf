// SPDX-License-Identifier: MIT
#include "img/loader.h"

#include <cstring>

#include "img/decoder.h"
#include "img/header.h"
#include "img/kernel_resources.h"
#include "img/plane_merge.h"
#include "imgfilter/kernel.h"

namespace img {

const uint8_t kPalette16[16][3] = {
    {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0}, {0, 0, 255}, {255, 0, 255},
    {0, 255, 255},   {170, 170, 170}, {85, 85, 85},  {170, 0, 0},   {0, 170, 0}, {170, 170, 0},
    {0, 0, 170},     {170, 0, 170},   {0, 170, 170}, {0, 0, 0},
};

namespace {

// One-plane pictures: a set bit is ink.
constexpr uint8_t kPalette2[2][3] = {{255, 255, 255}, {0, 0, 0}};

constexpr int32_t kPaletteAreaEntries = 256;
constexpr int32_t kBytesPerEntry = 4;
// The first stream byte must come from the first block, after an 18-byte header.
constexpr int32_t kMinReadBufferSize = IMG_LONG_HEADER_BYTES + 1;
constexpr int32_t kPlaneCount = 4;

bool isSupportedTargetDepth(int32_t bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
  }
}

bool isWithinHeaderRange(int32_t value) { return value >= 0 && value <= IMG_MAX_DIMENSION; }

// The host describes the file from its name, as the probe would.
Result describeFile(const LoadRequest &request, ImageFileInfo &info) {
  if (request.infoService(request.fileName, &info, 0, 0) != 1 || info.formatCode != IMG_FORMAT_CODE) {
    return Result::module(RESULT_BAD_FORMAT);
  }
  if (!isWithinHeaderRange(info.width) || !isWithinHeaderRange(info.height)) {
    return Result::module(RESULT_BAD_FORMAT);
  }
  return Result::ok();
}

// Bytes of one scan line in the file: one plane row, or four plane rows each
// padded to whole bytes. 0 for a plane count the module does not read.
int32_t scanLineBytes(const ImageFileInfo &info) {
  const int32_t planeRowBytes = (info.width + 7) / 8;
  if (info.bitsPerPixel == 1) return planeRowBytes;
  if (info.bitsPerPixel == kPlaneCount) return kPlaneCount * planeRowBytes;
  return -1;
}

void setUpBitmap(BitmapRecord &bitmap, const ImageFileInfo &info, int32_t notedOrderMode) {
  if ((bitmap.flags & BITMAP_FLAG_SET_UP) == 0) {
    krnInitBitmap(&bitmap, info.width, info.height, info.bitsPerPixel);
  }
  uint8_t entries[kPaletteAreaEntries * kBytesPerEntry] = {};
  const bool sixteenColours = info.bitsPerPixel == kPlaneCount;
  const int32_t colorCount = sixteenColours ? 16 : 2;
  for (int32_t i = 0; i < colorCount; ++i) {
    const uint8_t *rgb = sixteenColours ? kPalette16[i] : kPalette2[i];
    entries[i * kBytesPerEntry + 0] = rgb[2];
    entries[i * kBytesPerEntry + 1] = rgb[1];
    entries[i * kBytesPerEntry + 2] = rgb[0];
  }
  bitmap.colorCount = colorCount;
  bitmap.palette = krnCreatePalette(entries, colorCount);
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;
  bitmap.orderMode = notedOrderMode == 0 || notedOrderMode == 1 ? notedOrderMode : 1;
}

// Each row buffer holds four bytes a pixel of the wider of the two widths,
// and 16 more. 0 when that does not fit in a positive 32-bit size.
int32_t rowBufferSizeFor(int32_t bitmapWidth, int32_t fileWidth) {
  const int64_t wider = bitmapWidth > fileWidth ? bitmapWidth : fileWidth;
  const int64_t size = wider * 4 + 16;
  return size > 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : 0;
}

int32_t rowFlags(int32_t index, int32_t height) {
  int32_t flags = ROW_FLAG_BASE;
  if (index == 0) flags |= ROW_FLAG_FIRST;
  if (index == height - 1) flags |= ROW_FLAG_LAST;
  return flags;
}

struct RowLayout {
  int32_t width;
  int32_t height;
  int32_t planes;
  int32_t scanLineBytes;
  int32_t patternLength;
  MergePath mergePath;
};

// Decodes every scan line and hands each of its rows to the host. The host
// may scribble on the output row during the callback, so every copy of a
// replicated line is made afresh from the intact line in the plane buffer,
// which a one-plane load has free for that.
Result deliverRows(const LoadRequest &request, ByteSource &source, const RowLayout &layout, uint8_t *planeBuffer,
                   uint8_t *outputRow) {
  const bool onePlane = layout.planes == 1;
  const size_t lineBytes = static_cast<size_t>(layout.scanLineBytes);
  for (int32_t index = 0; index < layout.height;) {
    const DecodedRow line =
        decodeRow(source, onePlane ? outputRow : planeBuffer, layout.scanLineBytes, layout.patternLength);
    if (line.status != RowStatus::Complete) return Result::module(RESULT_CORRUPT_ROW);
    const int32_t copies = line.repeatCount < layout.height - index ? line.repeatCount : layout.height - index;
    if (onePlane && copies > 1) std::memcpy(planeBuffer, outputRow, lineBytes);
    for (int32_t copy = 0; copy < copies; ++copy, ++index) {
      if (!onePlane) {
        mergePlanes(planeBuffer, layout.width, outputRow, layout.mergePath);
      } else if (copy > 0) {
        std::memcpy(outputRow, planeBuffer, lineBytes);
      }
      const int32_t sunk = request.rowSink(request.sinkUserData, request.bitmap, outputRow,
                                           rowFlags(index, layout.height), index, 1, request.sinkParam);
      if (sunk != 1) return Result::fromHost(sunk);
    }
  }
  return Result::ok();
}

}  // namespace

Result load(LoadRequest *request) {
  BitmapRecord &bitmap = *request->bitmap;
  const int32_t notedOrderMode = bitmap.orderMode;
  if (!isSupportedTargetDepth(bitmap.bitsPerPixel)) return Result::module(RESULT_BAD_BITS);

  ImageFileInfo info{};
  if (const Result described = describeFile(*request, info); !described.isOk()) return described;

  const KernelFile file = KernelFile::open(request->fileName, KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  if (!file.isOpen()) return Result::module(RESULT_OPEN_FAILED);
  krnSeek(file.handle(), 0, KRN_SEEK_SET);

  const int32_t lineBytes = scanLineBytes(info);
  if (lineBytes < 0) return Result::module(RESULT_BAD_FORMAT);

  setUpBitmap(bitmap, info, notedOrderMode);

  const int32_t rowBufferSize = rowBufferSizeFor(bitmap.width, info.width);
  if (rowBufferSize == 0) return Result::module(RESULT_NO_MEMORY);
  // Declared so that the exit releases the input buffer, then the output row,
  // then the plane buffer; they are allocated input, plane, output.
  KernelBuffer planeBuffer;
  KernelBuffer outputRow;
  KernelBuffer input;
  if (request->readBufferSize < kMinReadBufferSize) return Result::module(RESULT_NO_MEMORY);
  input = KernelBuffer::allocate(request->readBufferSize);
  if (!input) return Result::module(RESULT_NO_MEMORY);
  planeBuffer = KernelBuffer::allocate(rowBufferSize);
  if (!planeBuffer) return Result::module(RESULT_NO_MEMORY);
  outputRow = KernelBuffer::allocate(rowBufferSize);
  if (!outputRow) return Result::module(RESULT_NO_MEMORY);

  ByteSource source{file.handle(), input.get(), request->readBufferSize, 0, 0, false};
  const int32_t delivered = krnRead(file.handle(), input.get(), request->readBufferSize);
  source.available = delivered > 0 ? delivered : 0;
  // The loader reads bytes 3, 6 and 7 of the header again, and the stream
  // starts after it: a file that ends inside its header has no stream.
  if (source.available < IMG_SHORT_HEADER_BYTES) return Result::module(RESULT_BAD_FORMAT);
  const HeaderView header{input.get()};
  if (source.available < header.length()) return Result::module(RESULT_BAD_FORMAT);
  source.cursor = header.length();

  const RowLayout layout{info.width,        info.height, info.bitsPerPixel, lineBytes, header.patternLength(),
                         fastestMergePath()};
  return deliverRows(*request, source, layout, planeBuffer.get(), outputRow.get());
}

}  // namespace img
