// SPDX-License-Identifier: MIT
#include "img/saver.h"

#include "img/encoder.h"
#include "img/header.h"
#include "img/kernel_resources.h"
#include "imgfilter/kernel.h"

namespace img {
namespace {

constexpr int32_t kCreateFlags = KRN_OPEN_UNTRANSLATED | KRN_OPEN_TRUNCATE | KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE;

// The encoder's pattern runs repeat one byte.
constexpr uint32_t kSavedPatternLength = 1;
// The pixel size written, in micrometres: 300 dpi.
constexpr uint32_t kSavedPixelMicrometres = 85;

// What prepareConvert hands back. All null until it has run; finishConvert
// gets the addresses of these very fields.
struct Conversion {
  ConvertContext context = nullptr;
  uint8_t *rowBuffer = nullptr;
  ColorRecord *colorRecord = nullptr;
};

// A header of version 1, 8 words and 1 plane.
void putHeader(ByteSink &sink, const SaveGeometry &geometry) {
  uint32_t words[IMG_SHORT_HEADER_WORDS] = {};
  words[IMG_WORD_VERSION] = IMG_VERSION;
  words[IMG_WORD_HEADER_WORDS] = IMG_SHORT_HEADER_WORDS;
  words[IMG_WORD_PLANES] = IMG_MONOCHROME_PLANES;
  words[IMG_WORD_PATTERN_LENGTH] = kSavedPatternLength;
  words[IMG_WORD_PIXEL_WIDTH] = kSavedPixelMicrometres;
  words[IMG_WORD_PIXEL_HEIGHT] = kSavedPixelMicrometres;
  words[IMG_WORD_WIDTH] = static_cast<uint32_t>(geometry.width);
  words[IMG_WORD_HEIGHT] = static_cast<uint32_t>(geometry.height);
  for (const uint32_t word : words) {
    sink.block[sink.fill++] = static_cast<uint8_t>(word >> 8);
    sink.block[sink.fill++] = static_cast<uint8_t>(word);
  }
}

// Creates the file and writes header and rows. The block and the file are
// the only things this scope owns; both are released (block freed, then file
// closed) when it returns, so the caller's finishConvert comes after them.
Result writeFile(SaveRequest &request, const SaveGeometry &geometry, const Conversion &conversion) {
  const bool invert = reinterpret_cast<const uint8_t *>(conversion.colorRecord)[COLOR_RECORD_INVERT_OFFSET] != 0;

  const KernelFile file = KernelFile::open(request.fileName, kCreateFlags, KRN_PERMISSION_WRITE);
  if (!file.isOpen()) return Result::module(RESULT_CREATE_FAILED);
  const KernelBuffer block = KernelBuffer::allocate(kBlockBytes);
  if (!block) return Result::module(RESULT_NO_MEMORY);

  ByteSink sink{file.handle(), block.get(), 0};
  putHeader(sink, geometry);

  for (int32_t i = 0; i < geometry.height; ++i) {
    const int32_t index = geometry.bottomUp ? geometry.height - 1 - i : i;
    const int32_t fetched =
        request.fetchRow(request.bitmap, conversion.context, conversion.rowBuffer, index, 1, request.convertOption,
                         request.convertParamA, request.convertParamB, conversion.colorRecord);
    if (fetched != RESULT_OK) return Result::fromHost(fetched);
    const Result encoded = encodeRow(sink, conversion.rowBuffer, geometry.rowBytes, invert);
    if (!encoded.isOk()) return encoded;
  }
  return flushSink(sink);
}

}  // namespace

SaveGeometry checkSaveBitmap(const BitmapRecord *bitmap) {
  SaveGeometry geometry{Result::module(RESULT_BAD_FORMAT), 0, 0, 0, false};
  if (bitmap == nullptr) return geometry;
  const int64_t width = bitmap->width;
  const int64_t height = bitmap->height;
  if (width < 0 || width > IMG_MAX_DIMENSION || height < 0 || height > IMG_MAX_DIMENSION) return geometry;
  geometry.result = Result::ok();
  geometry.width = static_cast<int32_t>(width);
  geometry.height = static_cast<int32_t>(height);
  geometry.rowBytes = static_cast<int32_t>((width + 7) / 8);
  geometry.bottomUp = bitmap->rowOrder == ROW_ORDER_BOTTOM_UP;
  return geometry;
}

Result save(SaveRequest *request) {
  if (request->bitsPerPixel != 1) return Result::module(RESULT_BAD_BITS);
  const SaveGeometry geometry = checkSaveBitmap(request->bitmap);
  if (!geometry.result.isOk()) return geometry.result;

  Conversion conversion;
  const int32_t prepared = request->prepareConvert(
      request->bitmap, &conversion.context, request->bitsPerPixel, &request->convertOption, &conversion.rowBuffer, 1,
      request->convertParamA, request->convertParamB, &conversion.colorRecord);
  Result result = Result::ok();
  if (prepared < RESULT_OK) {
    result = Result::fromHost(prepared);
  } else if (conversion.rowBuffer == nullptr || conversion.colorRecord == nullptr) {
    // A set-up that claims success without its buffers is a failed set-up.
    result = Result::module(RESULT_NO_MEMORY);
  } else {
    result = writeFile(*request, geometry, conversion);
  }
  request->finishConvert(request->bitmap, &conversion.context, &request->convertOption, &conversion.rowBuffer,
                         &conversion.colorRecord);
  return result;
}

}  // namespace img
