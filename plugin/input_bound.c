// SPDX-License-Identifier: MIT
#include "plugin/input_bound.h"

uint64_t imgpluginPictureBytes(uint64_t headerBytes, uint32_t width, uint32_t planes, uint64_t rows) {
  /* At most 4 + 3 * 536870912 for a plane's row: no overflow below. */
  const uint64_t planeRowNeed = 4 + 3 * (((uint64_t)width + 7) / 8);
  const uint64_t rowNeed = (uint64_t)planes * planeRowNeed;
  if (rows != 0 && rowNeed > (UINT64_MAX - headerBytes) / rows) return UINT64_MAX;
  return headerBytes + rows * rowNeed;
}
