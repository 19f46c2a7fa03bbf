// SPDX-License-Identifier: MIT
// PNG through libpng: the module's pictures written as 1-bit greyscale or
// 4-bit palette PNG, and PNG of every colour type and depth read for encoding.
#ifndef HOST_PNG_IO_H
#define HOST_PNG_IO_H

#include <cstdio>
#include <memory>
#include <string>

#include "host/memory_budget.h"
#include "host/raster.h"

namespace gemimg {

// Writes to stream (not closed). name is the output's name for messages.
// A pixelSize of two non-zero sides goes into the file as pHYs, in pixels
// per metre rounded to the nearest; otherwise the file has no pHYs.
// begin() refuses a picture without pixels before it writes anything.
// A large picture's image data is compressed in pieces (see
// PngPieceWriter) on up to threads threads beside the caller's; the file's
// bytes do not depend on threads.
std::unique_ptr<RasterWriter> makePngWriter(std::FILE *stream, const std::string &name, PixelSize pixelSize = {},
                                            unsigned threads = 0);

// True when the first bytes of a file are the PNG signature.
bool hasPngSignature(const unsigned char *bytes, size_t count);

// Reads stream (not closed), whose eight bytes of signature have been read
// already; it is read forward only, so a pipe will do, and no further than
// the last row. Failure naming displayName when it is not a readable PNG,
// has no pixels or is too large for GEM IMG.
// Non-interlaced pictures are read one row at a time. Interlaced ones are
// read whole before the first row, at the depth readRow gives (one byte a
// pixel, one bit if bilevel), within budget: Failure naming what the
// picture would need when that is more than the budget's limit.
std::unique_ptr<RasterReader> openPngReader(std::FILE *stream, const std::string &displayName, MemoryBudget &budget);

}  // namespace gemimg

#endif
