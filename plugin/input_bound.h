// SPDX-License-Identifier: MIT
/*
 * How many bytes of a GEM IMG file a plugin host may read or hold for a
 * picture before it knows the file is sending more than the picture can
 * use. A legitimate file never needs more for a plane of a row than a
 * literal record for each of its bytes (3 bytes each, the costliest way any
 * record stores a byte) and one vertical replication record (4 bytes), so
 * the records of rows 0..n-1 take at most n times that.
 *
 * Plain C over the C library, for any plugin host.
 */
#ifndef PLUGIN_INPUT_BOUND_H
#define PLUGIN_INPUT_BOUND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room past what the rows can need, for scan-line records a writer may have
 * put between them. */
#define IMGPLUGIN_INPUT_SLACK ((uint64_t)64 * 1024)

/* The most bytes the header (headerBytes) and the first rows rows of a
 * picture width pixels wide with planes planes can take in the file:
 * headerBytes + rows * planes * (4 + 3 * ((width + 7) / 8)), without the
 * slack; UINT64_MAX where that does not fit in 64 bits. */
uint64_t imgpluginPictureBytes(uint64_t headerBytes, uint32_t width, uint32_t planes, uint64_t rows);

#ifdef __cplusplus
}
#endif

#endif
