// SPDX-License-Identifier: MIT
// Shrinking or enlarging a picture row by row, as the module decodes it:
// each target pixel is the average of source pixels it covers, at most
// kSamples of them evenly spread in each direction, so that a thumbnail of
// a huge picture costs about the thumbnail, in memory and in time, while it
// keeps the grey of fine lines and dithering. Only one row of sums is held
// besides the target image.
#ifndef QT_GEM_SCALED_ROWS_H
#define QT_GEM_SCALED_ROWS_H

#include <QImage>
#include <QRgb>
#include <QSize>
#include <algorithm>
#include <cstdint>
#include <vector>

class ScaledRows {
 public:
  // Source pixels averaged at most per target pixel, in each direction.
  static constexpr int kSamples = 8;

  // target: an image of the scaled size in Format_RGB32, which addRow fills
  // row by row. bitsPerPixel is the source rows': 1 or 4.
  ScaledRows(QSize sourceSize, int bitsPerPixel, QImage *target);

  // Takes source row y (rows come in order, from 0) in palette indices; a
  // target row is written as soon as its last sampled source row is in.
  void addRow(int y, const uint8_t *row, const QRgb *palette);

 private:
  // The source positions that target position t samples, of source extent
  // source in target extent target: [first, end) when it covers few
  // enough, else kSamples of them spread over that span.
  struct Span {
    int first;
    int end;
  };
  static Span spanOf(int t, int source, int target);
  static int sample(const Span &span, int k);
  static int sampleCount(const Span &span) { return std::min(span.end - span.first, kSamples); }

  int pixelAt(const uint8_t *row, int x) const {
    return bitsPerPixel_ == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
  }
  void writeTargetRow(int ty, int rowsSummed);

  QSize sourceSize_;
  int bitsPerPixel_;
  QImage *target_;
  int targetRow_ = 0;
  int rowsSummed_ = 0;
  // The sampled source columns of each target column, kSamples apart.
  std::vector<int> columns_;
  std::vector<int> columnCounts_;
  // Red, green and blue sums of each target column over the rows so far.
  std::vector<uint32_t> sums_;
};

#endif
