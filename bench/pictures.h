// SPDX-License-Identifier: MIT
// The benchmark pictures, made here so that every run measures the same
// pixels: text pages, noise, solid areas, sixteen-colour pictures and strips,
// each from a fixed seed.
#ifndef BENCH_PICTURES_H
#define BENCH_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace benchpics {

// An image as fltLoad delivers it: one-plane rows of (width + 7) / 8 bytes,
// a set bit black; four-plane rows of (width + 1) / 2 bytes, two 4-bit
// pixel values a byte, the first in the high half.
struct Picture {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t planes = 1;
  std::vector<uint8_t> pixels;

  int32_t rowBytes() const { return planes == 1 ? (width + 7) / 8 : (width + 1) / 2; }
  int64_t imageBytes() const { return static_cast<int64_t>(rowBytes()) * height; }
  const uint8_t *row(int32_t y) const { return pixels.data() + static_cast<size_t>(rowBytes()) * y; }
};

// Lines of word-like black blobs on white, as a page set at dpi would look;
// margin in pixels around the text block.
Picture textPage(const std::string &name, int32_t width, int32_t height, int32_t dpi, int32_t margin, uint32_t seed);
// Every byte random: the worst case of a run-length coder.
Picture noise(const std::string &name, int32_t width, int32_t height, uint32_t seed);
// Large black and white rectangles.
Picture solidAreas(const std::string &name, int32_t width, int32_t height, uint32_t seed);
// A sixteen-colour paint picture: colour bands, a dithered band, filled
// circles and boxes.
Picture sixteenColours(const std::string &name, int32_t width, int32_t height, uint32_t seed);
// The same scene over the top half, and a random colour for every pixel
// of the bottom half: the costly case of a PNG's compression.
Picture sixteenColoursHalfNoise(const std::string &name, int32_t width, int32_t height, uint32_t seed);

// The in-process suite, by name: text-300dpi, text-600dpi, noise, solid,
// colour-640x400, colour-4000x3000, strip-65535.
const std::vector<std::string> &suiteNames();
// The picture of that name, made on first use and kept; the names of
// suiteNames() and of the narrow pictures that compare with pbmtogem
// (narrowNames()), and three more for the comparison of whole processes:
// noise-2000x20000, a long scan, colour-noise-4000x3000, sixteen colours
// half of noise, and small-16x2, where start-up is all.
const Picture &picture(const std::string &name);
// Pictures narrower than 1024 pixels (a row under 128 bytes), which Netpbm's
// pbmtogem writes correctly, and the two strips that show whether memory
// grows with the height.
const std::vector<std::string> &narrowNames();

// A GEM IMG file of a four-plane picture, written by a small encoder of the
// benchmarks' own (the module writes one plane only): every plane row padded
// to whole bytes, plane p holding bit p of each pixel, solid, pattern and
// literal runs.
std::vector<uint8_t> encodeFourPlanes(const Picture &picture);

// Netpbm's binary form: PBM (P4) for one plane, PPM (P6) for four planes in
// the module's sixteen-colour palette.
std::vector<uint8_t> toNetpbm(const Picture &picture);

}  // namespace benchpics

#endif
