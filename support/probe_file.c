// SPDX-License-Identifier: MIT
/* Apart from the rest of the library: the one part that needs the krn
 * services, so that a host without them in its scope (a plugin whose
 * kernel lives in a namespace of its own) links the rest alone. */
#include "imgfilter/kernel.h"
#include "imgfilter/probe.h"

int32_t imgfilterProbeFile(ImgfilterInfoFn probe, const char *fileName, ImageFileInfo *info, uint8_t *header,
                           size_t headerCapacity, size_t *headerSize) {
  if (header != NULL && headerSize != NULL) *headerSize = 0;
  const int32_t handle = krnOpen(fileName, KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  if (handle < 0) return RESULT_OPEN_FAILED;
  ProbeRequest request = {NULL, handle, info};
  const int32_t result = probe(&request);
  if (header != NULL && headerSize != NULL && headerCapacity > 0 && krnSeek(handle, 0, KRN_SEEK_SET) == 0) {
    const int32_t capacity = headerCapacity > INT32_MAX ? INT32_MAX : (int32_t)headerCapacity;
    const int32_t count = krnRead(handle, header, capacity);
    *headerSize = count > 0 ? (size_t)count : 0;
  }
  krnClose(handle);
  return result;
}
