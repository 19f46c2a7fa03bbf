// SPDX-License-Identifier: MIT
// The loader: fltLoad.
#ifndef IMG_LOADER_H
#define IMG_LOADER_H

#include "img/result.h"
#include "imgfilter/records.h"

namespace img {

// The sixteen colours of a four-plane picture, as red, green, blue. Index 0
// is the white background.
extern const uint8_t kPalette16[16][3];

// fltLoad: has the host describe request->fileName, sets up request->bitmap
// (dimensions unless already set up, palette, row order), and hands every
// row, top first, to request->rowSink. Returns RESULT_OK, a failure code, or
// the value with which rowSink stopped. Changes made to the bitmap stay when
// a later step fails; every buffer and the file are released on every path.
Result load(LoadRequest *request);

}  // namespace img

#endif
