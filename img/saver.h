// SPDX-License-Identifier: MIT
// The saver: writes a BitmapRecord as a one-plane GEM IMG file.
//
// The saver converts no pixels. The host's prepareConvert sets up a
// conversion to one bit per pixel, fetchRow fills the host's row buffer with
// one row at a time, and finishConvert releases the conversion; the saver
// writes the header and codes the rows with the run encoder (encoder.h).
#ifndef IMG_SAVER_H
#define IMG_SAVER_H

#include <cstdint>

#include "img/result.h"
#include "imgfilter/records.h"

namespace img {

// What the saver takes from the host's BitmapRecord, checked once before any
// callback: the header holds width and height in 16 bits.
struct SaveGeometry {
  Result result;     // RESULT_OK, or RESULT_BAD_FORMAT for an image the header cannot describe
  int32_t width;     // 0..65535
  int32_t height;    // 0..65535
  int32_t rowBytes;  // (width + 7) / 8
  bool bottomUp;     // row index 0 is the bottom row: rows go out from the last index down
};

// Checks bitmap (null, or width or height outside 0..65535, is refused with
// RESULT_BAD_FORMAT) and derives what the save needs from it.
SaveGeometry checkSaveBitmap(const BitmapRecord *bitmap);

// fltSave: writes request->bitmap as the file request->fileName. Returns
// RESULT_OK, a failure code, or the value with which prepareConvert or
// fetchRow failed. After prepareConvert, finishConvert is called exactly
// once, after every buffer and file of the save has been released. A file
// created before a failure stays behind, holding the full blocks written.
Result save(SaveRequest *request);

}  // namespace img

#endif
