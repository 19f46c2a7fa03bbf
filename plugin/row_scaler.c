// SPDX-License-Identifier: MIT
/* The box reduction in integers. Along x, source pixel x covers
 * [x * targetWidth, (x + 1) * targetWidth) and target column c covers
 * [c * sourceWidth, (c + 1) * sourceWidth) on a common scale, so every
 * overlap is a whole number and a column's weights add up to sourceWidth;
 * along y likewise. A target pixel is then its weighted sum divided by
 * sourceWidth * sourceHeight, which for 65535 x 65535 sources and 8-bit
 * colours stays far inside 64 bits. Since the target is no larger than the
 * source, a source pixel overlaps at most two columns and a source row at
 * most two target rows: two target rows are gathered at a time. */
#include "plugin/row_scaler.h"

#include <stdlib.h>
#include <string.h>

#define MAX_COLOURS 16

typedef struct Column {
  int32_t first; /* the source pixels the column overlaps, first to last */
  int32_t last;
  uint64_t firstWeight; /* their overlaps; the ones between weigh targetWidth */
  uint64_t lastWeight;
} Column;

struct RowScaler {
  int32_t sourceWidth;
  int32_t sourceHeight;
  int32_t bitsPerPixel;
  int32_t targetWidth;
  int32_t targetHeight;
  int32_t nextRow;  /* the source row due next */
  int32_t rowsDone; /* target rows complete */
  Column *columns;
  uint64_t *columnSums;  /* the current source row reduced along x: RGB sums */
  uint64_t *gathered[2]; /* target rows being gathered, by the parity of their index */
};

typedef struct Colour {
  uint64_t red, green, blue;
} Colour;

RowScaler *rowScalerNew(int32_t sourceWidth, int32_t sourceHeight, int32_t bitsPerPixel, int32_t targetWidth,
                        int32_t targetHeight) {
  if (targetWidth < 1 || targetHeight < 1 || targetWidth > sourceWidth || targetHeight > sourceHeight ||
      (bitsPerPixel != 1 && bitsPerPixel != 4)) {
    return NULL;
  }
  RowScaler *scaler = calloc(1, sizeof *scaler);
  if (scaler == NULL) return NULL;
  scaler->sourceWidth = sourceWidth;
  scaler->sourceHeight = sourceHeight;
  scaler->bitsPerPixel = bitsPerPixel;
  scaler->targetWidth = targetWidth;
  scaler->targetHeight = targetHeight;
  const size_t sums = 3 * (size_t)targetWidth;
  scaler->columns = calloc((size_t)targetWidth, sizeof *scaler->columns);
  scaler->columnSums = calloc(sums, sizeof *scaler->columnSums);
  scaler->gathered[0] = calloc(sums, sizeof *scaler->gathered[0]);
  scaler->gathered[1] = calloc(sums, sizeof *scaler->gathered[1]);
  if (scaler->columns == NULL || scaler->columnSums == NULL || scaler->gathered[0] == NULL ||
      scaler->gathered[1] == NULL) {
    rowScalerFree(scaler);
    return NULL;
  }
  const uint64_t source = (uint64_t)sourceWidth;
  const uint64_t target = (uint64_t)targetWidth;
  for (int32_t c = 0; c < targetWidth; ++c) {
    const uint64_t start = (uint64_t)c * source;
    const uint64_t end = start + source;
    Column *column = &scaler->columns[c];
    column->first = (int32_t)(start / target);
    column->last = (int32_t)((end - 1) / target);
    const uint64_t firstEnd = ((uint64_t)column->first + 1) * target;
    column->firstWeight = (firstEnd < end ? firstEnd : end) - start;
    column->lastWeight = column->last > column->first ? end - (uint64_t)column->last * target : 0;
  }
  return scaler;
}

void rowScalerFree(RowScaler *scaler) {
  if (scaler == NULL) return;
  free(scaler->columns);
  free(scaler->columnSums);
  free(scaler->gathered[0]);
  free(scaler->gathered[1]);
  free(scaler);
}

static int32_t indexAt(const RowScaler *scaler, const uint8_t *row, int32_t x) {
  if (scaler->bitsPerPixel == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
}

/* How many of the one-bit pixels [from, to) are 1. */
static uint64_t onesIn(const uint8_t *row, int32_t from, int32_t to) {
  uint64_t ones = 0;
  for (; from < to && from % 8 != 0; ++from) ones += (row[from / 8] >> (7 - from % 8)) & 1;
  for (; to - from >= 64; from += 64) {
    uint64_t word;
    memcpy(&word, row + from / 8, sizeof word);
    ones += (uint64_t)__builtin_popcountll(word);
  }
  for (; to - from >= 8; from += 8) ones += (uint64_t)__builtin_popcount(row[from / 8]);
  for (; from < to; ++from) ones += (row[from / 8] >> (7 - from % 8)) & 1;
  return ones;
}

static void add(Colour *sum, const Colour *colour, uint64_t weight) {
  sum->red += colour->red * weight;
  sum->green += colour->green * weight;
  sum->blue += colour->blue * weight;
}

/* The sum of the colours of the pixels (first, last), each weighing 1. */
static Colour interiorSum(const RowScaler *scaler, const uint8_t *row, const Colour *colours, int32_t first,
                          int32_t last) {
  Colour sum = {0, 0, 0};
  if (last - first < 2) return sum;
  if (scaler->bitsPerPixel == 1) {
    const uint64_t ones = onesIn(row, first + 1, last);
    add(&sum, &colours[1], ones);
    add(&sum, &colours[0], (uint64_t)(last - first - 1) - ones);
    return sum;
  }
  uint64_t counts[MAX_COLOURS] = {0};
  int32_t x = first + 1;
  if (x % 2 != 0) ++counts[row[x++ / 2] & 0xF];
  for (; x + 1 < last; x += 2) {
    ++counts[row[x / 2] >> 4];
    ++counts[row[x / 2] & 0xF];
  }
  if (x < last) ++counts[row[x / 2] >> 4];
  for (int i = 0; i < MAX_COLOURS; ++i) add(&sum, &colours[i], counts[i]);
  return sum;
}

static void reduceAlongX(RowScaler *scaler, const uint8_t *row, const Colour *colours) {
  for (int32_t c = 0; c < scaler->targetWidth; ++c) {
    const Column *column = &scaler->columns[c];
    Colour sum = {0, 0, 0};
    add(&sum, &colours[indexAt(scaler, row, column->first)], column->firstWeight);
    if (column->last > column->first) {
      add(&sum, &colours[indexAt(scaler, row, column->last)], column->lastWeight);
      const Colour interior = interiorSum(scaler, row, colours, column->first, column->last);
      add(&sum, &interior, (uint64_t)scaler->targetWidth);
    }
    uint64_t *sums = scaler->columnSums + 3 * (size_t)c;
    sums[0] = sum.red;
    sums[1] = sum.green;
    sums[2] = sum.blue;
  }
}

static void gather(RowScaler *scaler, int32_t targetRow, uint64_t weight) {
  uint64_t *into = scaler->gathered[targetRow % 2];
  const size_t count = 3 * (size_t)scaler->targetWidth;
  for (size_t i = 0; i < count; ++i) into[i] += scaler->columnSums[i] * weight;
}

static void emit(RowScaler *scaler, int32_t targetRow, uint8_t *target, size_t targetStride) {
  uint64_t *from = scaler->gathered[targetRow % 2];
  const uint64_t total = (uint64_t)scaler->sourceWidth * (uint64_t)scaler->sourceHeight;
  uint8_t *pixel = target + (size_t)targetRow * targetStride;
  const size_t count = 3 * (size_t)scaler->targetWidth;
  for (size_t i = 0; i < count; ++i) {
    pixel[i] = (uint8_t)((from[i] + total / 2) / total);
    from[i] = 0;
  }
}

int32_t rowScalerAddRow(RowScaler *scaler, const uint8_t *row, const uint8_t *palette, int32_t paletteCount,
                        uint8_t *target, size_t targetStride) {
  if (scaler->nextRow >= scaler->sourceHeight) return scaler->rowsDone;
  Colour colours[MAX_COLOURS];
  for (int32_t i = 0; i < MAX_COLOURS; ++i) {
    const uint8_t *entry = palette + 4 * (size_t)i;
    const int known = i < paletteCount;
    colours[i] = (Colour){known ? entry[2] : 0u, known ? entry[1] : 0u, known ? entry[0] : 0u};
  }
  reduceAlongX(scaler, row, colours);

  const uint64_t sourceHeight = (uint64_t)scaler->sourceHeight;
  const uint64_t top = (uint64_t)scaler->nextRow * (uint64_t)scaler->targetHeight;
  const uint64_t bottom = top + (uint64_t)scaler->targetHeight;
  const int32_t targetRow = (int32_t)(top / sourceHeight);
  const uint64_t targetRowEnd = ((uint64_t)targetRow + 1) * sourceHeight;
  gather(scaler, targetRow, (bottom < targetRowEnd ? bottom : targetRowEnd) - top);
  if (bottom > targetRowEnd) gather(scaler, targetRow + 1, bottom - targetRowEnd);
  if (bottom >= targetRowEnd) {
    emit(scaler, targetRow, target, targetStride);
    scaler->rowsDone = targetRow + 1;
  }
  ++scaler->nextRow;
  return scaler->rowsDone;
}
