// SPDX-License-Identifier: MIT
#include "img/plane_merge.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "img/cpu_features.h"

namespace img {
namespace {

constexpr uint8_t kBitMasks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// kSpread[b] holds the eight bits of one plane byte b as bit 0 of eight
// 4-bit pixels, laid out in memory as the four row bytes that those pixels
// fill: the first pixel in the high half of the first byte. Shifted left by
// p it gives plane p's share of the pixel values; no bit crosses a half byte.
constexpr uint32_t packRowBytes(const uint8_t (&bytes)[4]) {
  if constexpr (std::endian::native == std::endian::little) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  } else {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
  }
}

constexpr std::array<uint32_t, 256> makeSpread() {
  std::array<uint32_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    uint8_t bytes[4] = {};
    for (int k = 0; k < 8; ++k) {
      if ((b & kBitMasks[k]) != 0) bytes[k / 2] = static_cast<uint8_t>(bytes[k / 2] | (k % 2 == 0 ? 0x10 : 0x01));
    }
    table[static_cast<size_t>(b)] = packRowBytes(bytes);
  }
  return table;
}

constexpr std::array<uint32_t, 256> kSpread = makeSpread();

uint32_t mergeEightPixels(uint8_t plane0, uint8_t plane1, uint8_t plane2, uint8_t plane3) {
  return kSpread[plane0] | kSpread[plane1] << 1 | kSpread[plane2] << 2 | kSpread[plane3] << 3;
}

// Sixteen groups of eight pixels at a time, one 32-bit lane a group: the
// lane starts as the group's four plane bytes, in the order planes 3, 1, 2,
// 0, and three exchanges of bit positions turn it into the group's four row
// bytes. Numbering the lane's 32 bits by five index bits, a plane bit sits
// at (plane byte, pair of pixels, pixel in the pair) and must go to
// (3 - pair, pixel in the pair, plane); exchanging index bits 2 and 0, then
// 4 with the complement of 0 and 3 with the complement of 1, does that.
// Little-endian lanes only; elsewhere every group goes through the table.
using ByteVector = uint8_t __attribute__((vector_size(16)));
using LaneVector = uint32_t __attribute__((vector_size(16)));
constexpr int32_t kVectorGroups = 16;

// The lane positions that exchange index bits low and high: those with low
// set and high clear, or with both clear when high is exchanged with the
// complement of low. Their partners lie delta positions above.
constexpr uint32_t exchangeMask(int low, int high, bool complemented) {
  uint32_t mask = 0;
  for (int i = 0; i < 32; ++i) {
    const bool lowSet = (i >> low & 1) != 0;
    const bool highSet = (i >> high & 1) != 0;
    if (!highSet && lowSet != complemented) mask |= uint32_t{1} << i;
  }
  return mask;
}

template <int kLow, int kHigh, bool kComplemented>
[[gnu::always_inline]] inline LaneVector exchangeIndexBits(LaneVector lanes) {
  constexpr int kDelta = (1 << kHigh) + (kComplemented ? 1 << kLow : -(1 << kLow));
  constexpr uint32_t kMask = exchangeMask(kLow, kHigh, kComplemented);
  const LaneVector moved = ((lanes >> kDelta) ^ lanes) & kMask;
  return lanes ^ moved ^ (moved << kDelta);
}

[[gnu::always_inline]] inline ByteVector loadBytes(const uint8_t *from) {
  ByteVector v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// Four groups' plane bytes, in lanes, into their sixteen row bytes.
[[gnu::always_inline]] inline void storeGroups(uint8_t *to, ByteVector planeBytes) {
  LaneVector lanes;
  std::memcpy(&lanes, &planeBytes, sizeof lanes);
  lanes = exchangeIndexBits<0, 2, false>(lanes);
  lanes = exchangeIndexBits<0, 4, true>(lanes);
  lanes = exchangeIndexBits<1, 3, true>(lanes);
  std::memcpy(to, &lanes, sizeof lanes);
}

// Groups [i, i + 16) of the four planes into row bytes [4i, 4i + 64).
[[gnu::always_inline]] inline void mergeSixteenGroups(const uint8_t *plane0, const uint8_t *plane1,
                                                      const uint8_t *plane2, const uint8_t *plane3, uint8_t *row) {
  const ByteVector a = loadBytes(plane3);
  const ByteVector b = loadBytes(plane1);
  const ByteVector c = loadBytes(plane2);
  const ByteVector d = loadBytes(plane0);
  const ByteVector abLow = __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const ByteVector abHigh = __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const ByteVector cdLow = __builtin_shufflevector(c, d, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const ByteVector cdHigh = __builtin_shufflevector(c, d, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  storeGroups(row, __builtin_shufflevector(abLow, cdLow, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
  storeGroups(row + 16,
              __builtin_shufflevector(abLow, cdLow, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31));
  storeGroups(row + 32,
              __builtin_shufflevector(abHigh, cdHigh, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23));
  storeGroups(row + 48,
              __builtin_shufflevector(abHigh, cdHigh, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define IMG_AVX2_MERGE 1
// The same exchanges on 256-bit vectors, thirty-two groups a step, for
// processors that have AVX2; the caller checks that once per load. The byte
// and pair interleaves work within each 128-bit half, so the first half ends
// up with groups 0 to 3, 4 to 7, 8 to 11, 12 to 15 and the second with the
// groups sixteen above; the stores put the halves back in group order.
using WideByteVector = uint8_t __attribute__((vector_size(32)));
using WideLaneVector = uint32_t __attribute__((vector_size(32)));
constexpr int32_t kWideVectorGroups = 32;

template <int kLow, int kHigh, bool kComplemented>
[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector exchangeIndexBitsWide(WideLaneVector lanes) {
  constexpr int kDelta = (1 << kHigh) + (kComplemented ? 1 << kLow : -(1 << kLow));
  constexpr uint32_t kMask = exchangeMask(kLow, kHigh, kComplemented);
  const WideLaneVector moved = ((lanes >> kDelta) ^ lanes) & kMask;
  return lanes ^ moved ^ (moved << kDelta);
}

[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector loadWide(const uint8_t *from) {
  WideLaneVector v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector interleaveBytesLow(WideLaneVector x,
                                                                                     WideLaneVector y) {
  return reinterpret_cast<WideLaneVector>(__builtin_shufflevector(
      reinterpret_cast<WideByteVector>(x), reinterpret_cast<WideByteVector>(y), 0, 32, 1, 33, 2, 34, 3, 35, 4, 36, 5,
      37, 6, 38, 7, 39, 16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55));
}

[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector interleaveBytesHigh(WideLaneVector x,
                                                                                      WideLaneVector y) {
  return reinterpret_cast<WideLaneVector>(__builtin_shufflevector(
      reinterpret_cast<WideByteVector>(x), reinterpret_cast<WideByteVector>(y), 8, 40, 9, 41, 10, 42, 11, 43, 12, 44,
      13, 45, 14, 46, 15, 47, 24, 56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63));
}

[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector interleavePairsLow(WideLaneVector x,
                                                                                     WideLaneVector y) {
  return reinterpret_cast<WideLaneVector>(__builtin_shufflevector(
      reinterpret_cast<WideByteVector>(x), reinterpret_cast<WideByteVector>(y), 0, 1, 32, 33, 2, 3, 34, 35, 4, 5, 36,
      37, 6, 7, 38, 39, 16, 17, 48, 49, 18, 19, 50, 51, 20, 21, 52, 53, 22, 23, 54, 55));
}

[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector interleavePairsHigh(WideLaneVector x,
                                                                                      WideLaneVector y) {
  return reinterpret_cast<WideLaneVector>(__builtin_shufflevector(
      reinterpret_cast<WideByteVector>(x), reinterpret_cast<WideByteVector>(y), 8, 9, 40, 41, 10, 11, 42, 43, 12, 13,
      44, 45, 14, 15, 46, 47, 24, 25, 56, 57, 26, 27, 58, 59, 28, 29, 60, 61, 30, 31, 62, 63));
}

[[gnu::always_inline, gnu::target("avx2")]] inline WideLaneVector exchangeAllWide(WideLaneVector lanes) {
  lanes = exchangeIndexBitsWide<0, 2, false>(lanes);
  lanes = exchangeIndexBitsWide<0, 4, true>(lanes);
  return exchangeIndexBitsWide<1, 3, true>(lanes);
}

[[gnu::always_inline, gnu::target("avx2")]] inline void storeWide(uint8_t *to, WideLaneVector lanes) {
  std::memcpy(to, &lanes, sizeof lanes);
}

// Groups [i, i + 32) of the four planes into row bytes [4i, 4i + 128).
[[gnu::always_inline, gnu::target("avx2")]] inline void mergeThirtyTwoGroups(const uint8_t *plane0,
                                                                             const uint8_t *plane1,
                                                                             const uint8_t *plane2,
                                                                             const uint8_t *plane3, uint8_t *row) {
  const WideLaneVector a = loadWide(plane3);
  const WideLaneVector b = loadWide(plane1);
  const WideLaneVector c = loadWide(plane2);
  const WideLaneVector d = loadWide(plane0);
  const WideLaneVector abLow = interleaveBytesLow(a, b);
  const WideLaneVector abHigh = interleaveBytesHigh(a, b);
  const WideLaneVector cdLow = interleaveBytesLow(c, d);
  const WideLaneVector cdHigh = interleaveBytesHigh(c, d);
  const WideLaneVector q0 = exchangeAllWide(interleavePairsLow(abLow, cdLow));
  const WideLaneVector q1 = exchangeAllWide(interleavePairsHigh(abLow, cdLow));
  const WideLaneVector q2 = exchangeAllWide(interleavePairsLow(abHigh, cdHigh));
  const WideLaneVector q3 = exchangeAllWide(interleavePairsHigh(abHigh, cdHigh));
  storeWide(row, __builtin_shufflevector(q0, q1, 0, 1, 2, 3, 8, 9, 10, 11));
  storeWide(row + 32, __builtin_shufflevector(q2, q3, 0, 1, 2, 3, 8, 9, 10, 11));
  storeWide(row + 64, __builtin_shufflevector(q0, q1, 4, 5, 6, 7, 12, 13, 14, 15));
  storeWide(row + 96, __builtin_shufflevector(q2, q3, 4, 5, 6, 7, 12, 13, 14, 15));
}

// The whole steps of thirty-two groups of a row; returns how many groups it
// merged.
[[gnu::target("avx2")]] int32_t mergeWideSteps(const uint8_t *plane0, const uint8_t *plane1, const uint8_t *plane2,
                                               const uint8_t *plane3, int32_t wholeBytes, uint8_t *row) {
  int32_t i = 0;
  for (; i + kWideVectorGroups <= wholeBytes; i += kWideVectorGroups) {
    mergeThirtyTwoGroups(plane0 + i, plane1 + i, plane2 + i, plane3 + i, row + ptrdiff_t{4} * i);
  }
  return i;
}
#endif

}  // namespace

bool canMergeBy(MergePath path) {
  switch (path) {
    case MergePath::Table: return true;
    case MergePath::Vector: return std::endian::native == std::endian::little;
    case MergePath::Avx2:
#ifdef IMG_AVX2_MERGE
      return imgHaveAvx2();
#else
      return false;
#endif
  }
  return false;
}

MergePath fastestMergePath() { return canMergeBy(MergePath::Avx2) ? MergePath::Avx2 : MergePath::Vector; }

// Four plane rows into two 4-bit pixels a byte, the first in the high half:
// plane p gives bit p of the pixel value. Eight pixels a step, one plane byte
// of each plane giving four row bytes; the bits of the last plane bytes past
// the width are the file's padding, whatever they hold, and are left out.
void mergePlanes(const uint8_t *planes, int32_t width, uint8_t *row, MergePath path) {
  const int32_t planeRowBytes = (width + 7) / 8;
  const uint8_t *plane0 = planes;
  const uint8_t *plane1 = plane0 + planeRowBytes;
  const uint8_t *plane2 = plane1 + planeRowBytes;
  const uint8_t *plane3 = plane2 + planeRowBytes;
  const int32_t wholeBytes = width / 8;
  int32_t i = 0;
#ifdef IMG_AVX2_MERGE
  if (path == MergePath::Avx2) i = mergeWideSteps(plane0, plane1, plane2, plane3, wholeBytes, row);
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; path != MergePath::Table && i + kVectorGroups <= wholeBytes; i += kVectorGroups) {
      mergeSixteenGroups(plane0 + i, plane1 + i, plane2 + i, plane3 + i, row + ptrdiff_t{4} * i);
    }
  }
  for (; i < wholeBytes; ++i) {
    const uint32_t pixels = mergeEightPixels(plane0[i], plane1[i], plane2[i], plane3[i]);
    std::memcpy(row + std::ptrdiff_t{4} * i, &pixels, sizeof pixels);
  }
  const int32_t rest = width % 8;
  if (rest == 0) return;
  const auto inside = static_cast<uint8_t>(0xFF << (8 - rest));
  const uint32_t pixels =
      mergeEightPixels(plane0[i] & inside, plane1[i] & inside, plane2[i] & inside, plane3[i] & inside);
  std::memcpy(row + std::ptrdiff_t{4} * i, &pixels, static_cast<size_t>((rest + 1) / 2));
}

}  // namespace img
