// SPDX-License-Identifier: MIT
// Netpbm's PBM, PGM, PPM and PAM, parsed and written here: the formats are
// small, and a parser of our own gives every bad header and every short file
// a message of its own. Read: P1-P6, maxval 1-65535, comments anywhere in the
// header and between the samples of the plain formats; PAM (P7) of tuple
// type BLACKANDWHITE, GRAYSCALE or RGB, each with or without _ALPHA (laid
// over white, as PNG's alpha is). Written: binary PBM (P4), PGM (P5) and
// PPM (P6).
#ifndef HOST_PNM_IO_H
#define HOST_PNM_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/raster.h"

namespace gemimg {

enum class PnmKind { Bitmap, Graymap, Pixmap };

// PBM (Bitmap) or PGM of maxval 255 (Graymap: black 0, white 255) for
// one-plane pictures, PPM for either kind (Pixmap), to stream (not closed). begin() refuses a picture without pixels
// before it writes anything.
std::unique_ptr<RasterWriter> makePnmWriter(std::FILE *stream, const std::string &name, PnmKind kind);

// Why a picture that is not bilevel cannot be written as PBM or PGM (kind
// Bitmap or Graymap): "a sixteen-colour picture cannot be written as PBM;
// use ppm or png", or "a picture in colours ..." for one plane in colours.
std::string notBilevelText(PnmKind kind, bool onePlane);

// True when the first bytes are those of a PBM, PGM, PPM or PAM file: the
// two of the magic number are enough.
bool hasPnmSignature(const unsigned char *bytes, size_t count);

// Reads stream (not closed), whose magic number ("P" and format, the digit
// '1' to '7') has been read already; it is read forward only, so a pipe
// will do. Failure naming displayName for a bad header (a picture without
// pixels or too large for GEM IMG included) or pixel data.
std::unique_ptr<RasterReader> openPnmReader(std::FILE *stream, char format, const std::string &displayName);

}  // namespace gemimg

#endif
