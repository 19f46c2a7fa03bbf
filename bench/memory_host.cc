// SPDX-License-Identifier: MIT
#include "bench/memory_host.h"

#include <cstring>

#include "imgfilter/kernel.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"

namespace benchhost {
namespace {

// The destination of one load. It lives in load()'s stack frame and reaches copyRowOut as an
// integer, so the pointer is good only until fltLoad returns.
struct LoadTarget {
  uint8_t *image;
  int32_t rowBytes;
  int32_t height;
};

// What the three save callbacks share. The image and the row buffer are borrowed from save(); only
// the colour record's 16 zeroed bytes are stored here.
struct SaveSource {
  const uint8_t *image;
  int32_t rowBytes;
  uint8_t *rowBuffer;
  uint8_t colorRecord[16];
};

int32_t describe(const char *fileName, ImageFileInfo *info, intptr_t, intptr_t) {
  return imgfilterProbeFile(fltInfo, fileName, info, nullptr, 0, nullptr);
}

int32_t copyRowOut(intptr_t sinkUserData, BitmapRecord *, uint8_t *row, int32_t, int32_t index, int32_t, intptr_t) {
  // The boundary carries the target as an integer.
  const auto *target = reinterpret_cast<const LoadTarget *>(sinkUserData);  // NOLINT(performance-no-int-to-ptr)
  // The check has to come before the offset below, where a negative index would turn into a huge
  // unsigned value and the copy would land outside the image.
  if (index < 0 || index >= target->height) return RESULT_CORRUPT_ROW;
  std::memcpy(target->image + static_cast<size_t>(target->rowBytes) * index, row,
              static_cast<size_t>(target->rowBytes));
  return 1;
}

int32_t prepare(BitmapRecord *, ConvertContext *context, int32_t, int32_t *, uint8_t **rowBuffer, int32_t,
                intptr_t convertParamA, intptr_t, ColorRecord **colorRecord) {
  // convertParamA carries the address that save() put in the request. The callback hands out
  // pointers into that storage and allocates nothing, so finish() only has to clear them.
  auto *source = reinterpret_cast<SaveSource *>(convertParamA);  // NOLINT(performance-no-int-to-ptr)
  *context = source;
  *rowBuffer = source->rowBuffer;
  *colorRecord = reinterpret_cast<ColorRecord *>(source->colorRecord);
  return 1;
}

int32_t copyRowIn(BitmapRecord *, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t, int32_t, intptr_t,
                  intptr_t, ColorRecord *) {
  // The source holds no height, so index must lie within the height that save() was given.
  const auto *source = static_cast<const SaveSource *>(context);
  std::memcpy(rowBuffer, source->image + static_cast<size_t>(source->rowBytes) * index,
              static_cast<size_t>(source->rowBytes));
  return 1;
}

int32_t finish(BitmapRecord *, ConvertContext *context, int32_t *, uint8_t **rowBuffer, ColorRecord **colorRecord) {
  *context = nullptr;
  *rowBuffer = nullptr;
  *colorRecord = nullptr;
  return 1;
}

}  // namespace

int32_t load(const std::string &fileName, uint8_t *image, int32_t rowBytes, int32_t height, int32_t readBufferSize) {
  LoadTarget target{image, rowBytes, height};
  BitmapRecord bitmap{};
  // Four-plane files are loaded through this same record, so the 1 is a starting value and not the
  // depth of the file.
  bitmap.bitsPerPixel = 1;
  LoadRequest request{};
  request.fileName = fileName.c_str();
  request.bitmap = &bitmap;
  request.rowSink = copyRowOut;
  request.infoService = describe;
  request.readBufferSize = readBufferSize;
  request.sinkUserData = reinterpret_cast<intptr_t>(&target);
  return fltLoad(&request);
}

int32_t save(const std::string &fileName, const uint8_t *image, int32_t width, int32_t height) {
  const int32_t rowBytes = (width + 7) / 8;
  // The host's row buffer, at least one byte so that it is never null.
  static thread_local std::string rowStorage;
  // assign comes before data() is taken below, since it may move the storage. Later saves of the
  // same width reuse the capacity, which keeps this allocation out of the timed loop: a width of
  // 2480 needs 310 + 1 bytes.
  rowStorage.assign(static_cast<size_t>(rowBytes) + 1, '\0');
  SaveSource source{image, rowBytes, reinterpret_cast<uint8_t *>(rowStorage.data()), {}};
  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 1;
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;
  SaveRequest request{};
  request.fileName = fileName.c_str();
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.convertParamA = reinterpret_cast<intptr_t>(&source);
  request.prepareConvert = prepare;
  request.finishConvert = finish;
  request.fetchRow = copyRowIn;
  return fltSave(&request);
}

}  // namespace benchhost
