// SPDX-License-Identifier: MIT
#include "img/header.h"

#include "filter/platform.h"
#include "imgfilter/kernel.h"

namespace img {

// Checks an IMG header read from an open handle and fills the host's image description from it,
// including the uncompressed size.
int32_t uncompressedImageSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // For 33 pixels at 1 bit, (33 + 31) / 8 = 8 bytes, already a multiple of 4; 10 pixels give 5,
  // cut to 4.
  const int64_t stride = ((int64_t{width} * bitsPerPixel + 31) / 8) & ~int64_t{3};
  return static_cast<int32_t>(stride * height);
}

Result probe(ProbeRequest *request) {
  uint8_t bytes[kProbeReadBytes];
  krnSeek(request->fileHandle, 0, KRN_SEEK_SET);
  const int32_t count = krnRead(request->fileHandle, bytes, kProbeReadBytes);
  // Also stops a negative count, and ensures the acceptance check has its 6 bytes.
  if (count < IMG_SHORT_HEADER_BYTES) return Result::module(RESULT_READ_FAILED);
  if (imgIsAcceptedHeader(bytes) == 0) return Result::module(RESULT_BAD_FORMAT);
  const HeaderView header{bytes};
  // Only a 9-word header can fail here, when 16 or 17 of its 18 bytes arrived.
  if (count < header.length()) return Result::module(RESULT_READ_FAILED);

  ImageFileInfo *info = request->info;
  info->formatCode = IMG_FORMAT_CODE;
  info->bitsPerPixel = header.planes();
  info->width = header.width();
  info->height = header.height();
  info->imageSize = uncompressedImageSize(info->width, info->height, info->bitsPerPixel);
  lstrcpyA(info->compressionName, kCompressionName);
  return Result::ok();
}

}  // namespace img
