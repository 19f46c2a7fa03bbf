// SPDX-License-Identifier: MIT
// PNG files for the tests, written and read with libpng directly (not
// through gemimg's own code).
#ifndef TESTS_E2E_PNG_FIXTURE_H
#define TESTS_E2E_PNG_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct PngPicture {
  uint32_t width = 0, height = 0;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  // Packed rows exactly as they go into the file.
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t> palette;       // red, green, blue triples
  std::vector<uint8_t> transparency;  // tRNS: palette alphas, or one grey/RGB key
  // pHYs, written when either figure is not 0; unit PNG_RESOLUTION_METER or
  // _UNKNOWN.
  uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
  int resolutionUnit = 1;
};

bool writePng(const std::string &path, const PngPicture &picture);
// Reads without any transformation: rows as packed in the file.
bool readPng(const std::string &path, PngPicture &picture);

// The pixels of a picture that readPng read, as red, green, blue bytes,
// rows top first: greyscale (1, 2, 4 or 8 bits) and palette pictures.
std::vector<uint8_t> rgbOf(const PngPicture &picture);

// The start of a PNG of that size and kind: the signature, IHDR, and an
// IDAT of a few bytes that begins the pixel data and breaks off. A reader
// learns the size from it, and fails as soon as it reads the pixels.
std::vector<uint8_t> pngHead(uint32_t width, uint32_t height, int bitDepth, int colorType, bool interlaced);

}  // namespace e2e

#endif
