// SPDX-License-Identifier: MIT
// The loader: fltLoad.
#ifndef IMG_LOADER_H
#define IMG_LOADER_H

#include "filter/records.h"
#include "img/result.h"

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

// The ways of merging four plane rows into 4-bit pixels: a table lookup per
// plane byte, sixteen plane bytes at a time in 128-bit vectors (little-endian
// targets), or thirty-two at a time in 256-bit vectors (x86-64 processors
// with AVX2). Every path gives the same bytes; a load takes the fastest one
// this processor has.
enum class MergePath { Table, Vector, Avx2 };

// Whether this build and processor can merge by path.
bool canMergeBy(MergePath path);

// The path a load takes: AVX2 where the processor has it.
MergePath fastestMergePath();

// Merges the four plane rows at planes, each (width + 7) / 8 bytes, plane 0
// first, into (width + 1) / 2 bytes at row, two pixels a byte, the first in
// the high half; plane p gives bit p of a pixel. The path must be one that
// canMergeBy accepts. For the loader, and for tests and benchmarks that set
// the paths against each other.
void mergePlanes(const uint8_t *planes, int32_t width, uint8_t *row, MergePath path);

}  // namespace img

#endif
