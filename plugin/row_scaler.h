// SPDX-License-Identifier: MIT
/*
 * Rows of a picture reduced to a smaller size as they arrive, for a host
 * asked for a thumbnail or a picture "at a size": the reduced picture costs
 * its own size, whatever the size of the file's.
 *
 * Every target pixel is the average of the source area it covers, each
 * source pixel weighted by how much of it lies in that area (a box filter
 * with partial pixels at the edges, as gdk-pixbuf's bilinear reduction
 * does). The source rows are palette indices, 1 or 4 bits a pixel as the
 * filter module delivers them; the target is 8-bit RGB.
 *
 * Plain C over the C library, for any plugin host.
 */
#ifndef PLUGIN_ROW_SCALER_H
#define PLUGIN_ROW_SCALER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RowScaler RowScaler;

/* A scaler from sourceWidth x sourceHeight to targetWidth x targetHeight
 * (each side at least 1 and no larger than the source's) for rows of
 * bitsPerPixel (1 or 4); null when the sizes are not such or there is no
 * memory. Its memory is a few rows of the target's. */
RowScaler *rowScalerNew(int32_t sourceWidth, int32_t sourceHeight, int32_t bitsPerPixel, int32_t targetWidth,
                        int32_t targetHeight);

/* Releases the scaler; null is ignored. */
void rowScalerFree(RowScaler *scaler);

/* Takes the next source row (row 0 first, each once): its palette indices,
 * and the palette's paletteCount entries of blue, green, red and 0 (an index
 * past them is black). Writes every target row that it completes into
 * target, the RGB rows of the target picture, targetStride bytes apart.
 * Returns how many target rows are complete, from the top. */
int32_t rowScalerAddRow(RowScaler *scaler, const uint8_t *row, const uint8_t *palette, int32_t paletteCount,
                        uint8_t *target, size_t targetStride);

#ifdef __cplusplus
}
#endif

#endif /* PLUGIN_ROW_SCALER_H */
