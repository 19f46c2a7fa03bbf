// Netpbm's PBM, PGM and PPM, parsed and written here: the formats are small,
// and a parser of our own gives every bad header and every short file a
// message of its own. Read: P1-P6, maxval 1-65535, comments anywhere in the
// header. Written: binary PBM (P4) and PPM (P6).
#ifndef HOST_PNM_IO_H
#define HOST_PNM_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/raster.h"

namespace gemimg {

enum class PnmKind { Bitmap, Pixmap };

// PBM for one-plane pictures (Bitmap), PPM for either kind (Pixmap).
std::unique_ptr<RasterWriter> makePnmWriter(std::FILE *stream, const std::string &name,
                                            PnmKind kind);

bool hasPnmSignature(const unsigned char *bytes, size_t count);

std::unique_ptr<RasterReader> openPnmReader(const std::string &fileName,
                                            const std::string &displayName);

}  // namespace gemimg

#endif
