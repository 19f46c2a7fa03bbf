// SPDX-License-Identifier: MIT
#include "qt/gem/scaled_rows.h"

#include <algorithm>

// Scales both edges with the same rounding down, so that when shrinking, spans meet without gap or
// overlap: 10 source rows in 4 target rows give [0,2), [2,5), [5,7), [7,10). The product is 64-bit
// because two large extents can overflow an int.
ScaledRows::Span ScaledRows::spanOf(int t, int source, int target) {
  const int first = static_cast<int>(int64_t{t} * source / target);
  // Enlarging, neighbouring target positions share one source position.
  const int end = std::max(first + 1, static_cast<int>(int64_t{t + 1} * source / target));
  return {first, end};
}

// A longer span is cut into kSamples equal parts and the middle of each is taken: length 80 gives
// offsets 5, 15, up to 75.
int ScaledRows::sample(const Span &span, int k) {
  const int length = span.end - span.first;
  if (length <= kSamples) return span.first + k;
  return span.first + static_cast<int>((int64_t{2} * k + 1) * length / (int64_t{2} * kSamples));
}

// The column positions are the same for every row, so they are worked out once here.
ScaledRows::ScaledRows(QSize sourceSize, int bitsPerPixel, QImage *target)
    : sourceSize_(sourceSize), bitsPerPixel_(bitsPerPixel), target_(target) {
  const int targetWidth = target->width();
  columns_.resize(static_cast<size_t>(targetWidth) * kSamples);
  columnCounts_.resize(static_cast<size_t>(targetWidth));
  sums_.resize(3 * static_cast<size_t>(targetWidth));
  for (int tx = 0; tx < targetWidth; ++tx) {
    const Span span = spanOf(tx, sourceSize.width(), targetWidth);
    columnCounts_[tx] = sampleCount(span);
    for (int k = 0; k < columnCounts_[tx]; ++k) columns_[static_cast<size_t>(tx) * kSamples + k] = sample(span, k);
  }
}

void ScaledRows::addRow(int y, const uint8_t *row, const QRgb *palette) {
  const int targetWidth = target_->width();
  const int targetHeight = target_->height();
  // Enlarging, one source row makes several target rows.
  while (targetRow_ < targetHeight) {
    const Span span = spanOf(targetRow_, sourceSize_.height(), targetHeight);
    if (y < span.first) return;
    const int samples = sampleCount(span);
    // Samples are matched by equality, so a skipped sampled row would leave this target row and
    // all later ones unwritten.
    if (rowsSummed_ < samples && y == sample(span, rowsSummed_)) {
      for (int tx = 0; tx < targetWidth; ++tx) {
        const int *column = &columns_[static_cast<size_t>(tx) * kSamples];
        uint32_t red = 0, green = 0, blue = 0;
        for (int k = 0; k < columnCounts_[tx]; ++k) {
          const QRgb colour = palette[pixelAt(row, column[k])];
          red += static_cast<uint32_t>(qRed(colour));
          green += static_cast<uint32_t>(qGreen(colour));
          blue += static_cast<uint32_t>(qBlue(colour));
        }
        uint32_t *sum = &sums_[size_t{3} * static_cast<size_t>(tx)];
        sum[0] += red;
        sum[1] += green;
        sum[2] += blue;
      }
      ++rowsSummed_;
    }
    // Once a target row is complete, the loop tries the same y on the next one, which matters when
    // enlarging; when shrinking, the next span starts later and returns above.
    if (rowsSummed_ < samples) return;
    writeTargetRow(targetRow_, rowsSummed_);
    std::fill(sums_.begin(), sums_.end(), 0);
    rowsSummed_ = 0;
    ++targetRow_;
  }
}

void ScaledRows::writeTargetRow(int ty, int rowsSummed) {
  auto *line = reinterpret_cast<QRgb *>(target_->scanLine(ty));
  for (int tx = 0; tx < target_->width(); ++tx) {
    const uint32_t count = static_cast<uint32_t>(columnCounts_[tx] * rowsSummed);
    const uint32_t *sum = &sums_[size_t{3} * static_cast<size_t>(tx)];
    // Adding half the count rounds to nearest: a sum of 10 over 4 samples gives 3. The count is at
    // least 1, since no span is empty.
    const auto average = [&](int channel) { return static_cast<int>((sum[channel] + count / 2) / count); };
    line[tx] = qRgb(average(0), average(1), average(2));
  }
}
