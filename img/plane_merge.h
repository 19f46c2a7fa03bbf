// SPDX-License-Identifier: MIT
// The merge of a four-plane picture's plane rows into 4-bit pixels, with
// its vector paths.
#ifndef IMG_PLANE_MERGE_H
#define IMG_PLANE_MERGE_H

#include <cstdint>

namespace img {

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
