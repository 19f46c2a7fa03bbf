// SPDX-License-Identifier: MIT
/* The public headers compiled as C: the layout a C host sees, for
 * records_test.cc to compare with the C++ view. */
#include <stddef.h>

#include "imgfilter/kernel.h"
#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"

size_t recordsLayoutFromC(size_t *offsets, size_t capacity);

size_t recordsLayoutFromC(size_t *offsets, size_t capacity) {
  const size_t layout[] = {
      sizeof(ImageFileInfo), offsetof(ImageFileInfo, imageSize),    offsetof(ImageFileInfo, compressionName),
      sizeof(ProbeRequest),  offsetof(ProbeRequest, fileHandle),    offsetof(ProbeRequest, info),
      sizeof(BitmapRecord),  offsetof(BitmapRecord, palette),       offsetof(BitmapRecord, orderMode),
      sizeof(LoadRequest),   offsetof(LoadRequest, readBufferSize), offsetof(LoadRequest, sinkUserData),
      sizeof(SaveRequest),   offsetof(SaveRequest, convertOption),  offsetof(SaveRequest, fetchRow),
  };
  const size_t count = sizeof layout / sizeof layout[0];
  for (size_t i = 0; i < count && i < capacity; ++i) offsets[i] = layout[i];
  /* The entry points and services are declared for C callers too. */
  (void)&fltInfo;
  (void)&krnOpen;
  return count;
}
