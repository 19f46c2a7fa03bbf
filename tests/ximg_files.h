// SPDX-License-Identifier: MIT
// XIMG files made for tests: the 8 standard header words, "XIMG", a colour
// model and a palette of 0-1000 levels, then the picture's scan lines, each
// plane (width + 7) / 8 bytes, in literal and solid runs. Written apart from
// the code under test, from the format's description, so that an independent
// reader (FFmpeg) can judge both.
#ifndef TESTS_XIMG_FILES_H
#define TESTS_XIMG_FILES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ximgfiles {

using Bytes = std::vector<uint8_t>;
using Level = std::array<uint16_t, 3>;  // red, green, blue, 0-1000

struct Picture {
  uint16_t width = 0, height = 0;
  uint16_t planes = 4;
  uint16_t colourModel = 0;  // 0 RGB, 1 CMY, 2 HLS, 3 Pantone
  std::vector<Level> palette;
  uint16_t pixelWidth = 85, pixelHeight = 85;
  int headerWords = -1;  // -1: 11 + 3 * the palette's colours
  // The colour index of every pixel, rows top first.
  std::vector<std::vector<uint8_t>> indices;
};

inline void putWord(Bytes &bytes, uint32_t word) {
  bytes.push_back(static_cast<uint8_t>(word >> 8));
  bytes.push_back(static_cast<uint8_t>(word));
}

// One plane's bytes of a scan line as records: a solid run where the bytes
// are all 0 or all FF, else a literal run.
inline void putPlane(Bytes &file, const Bytes &plane) {
  for (size_t at = 0; at < plane.size();) {
    size_t run = 1;
    while (at + run < plane.size() && run < 127 && plane[at + run] == plane[at]) ++run;
    if (run > 1 && (plane[at] == 0x00 || plane[at] == 0xFF)) {
      file.push_back(static_cast<uint8_t>((plane[at] == 0xFF ? 0x80 : 0x00) | run));
      at += run;
      continue;
    }
    const size_t count = std::min<size_t>(plane.size() - at, 255);
    file.push_back(0x80);
    file.push_back(static_cast<uint8_t>(count));
    file.insert(file.end(), plane.begin() + static_cast<std::ptrdiff_t>(at),
                plane.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
  }
}

inline Bytes file(const Picture &picture) {
  Bytes bytes;
  const int words = picture.headerWords >= 0 ? picture.headerWords : 11 + 3 * static_cast<int>(picture.palette.size());
  for (const uint32_t word :
       {1u, static_cast<uint32_t>(words), uint32_t{picture.planes}, 1u, uint32_t{picture.pixelWidth},
        uint32_t{picture.pixelHeight}, uint32_t{picture.width}, uint32_t{picture.height}}) {
    putWord(bytes, word);
  }
  for (const char c : std::string("XIMG")) bytes.push_back(static_cast<uint8_t>(c));
  putWord(bytes, picture.colourModel);
  for (const Level &level : picture.palette) {
    for (const uint16_t component : level) putWord(bytes, component);
  }
  bytes.resize(size_t{2} * static_cast<size_t>(words), 0);
  const size_t planeBytes = (size_t{picture.width} + 7) / 8;
  for (const std::vector<uint8_t> &row : picture.indices) {
    for (uint16_t plane = 0; plane < picture.planes; ++plane) {
      Bytes bits(planeBytes, 0);
      for (size_t x = 0; x < row.size(); ++x) {
        if ((row[x] >> plane & 1) != 0) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      putPlane(bytes, bits);
    }
  }
  return bytes;
}

// A picture of width x height whose pixels run through the palette's
// colours in diagonal bands, every colour in every row once the width
// allows, with solid stretches of colour 0.
inline std::vector<std::vector<uint8_t>> bands(uint16_t width, uint16_t height, size_t colours) {
  std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(width, 0));
  for (uint16_t y = 0; y < height; ++y) {
    for (uint16_t x = 0; x < width; ++x) {
      if (x >= width / 2 && y % 4 == 3) continue;
      rows[y][x] = static_cast<uint8_t>((x / 3 + y) % colours);
    }
  }
  return rows;
}

// Sixteen levels that take in the rounding's edges: 0, 1000, the halves of
// 255/1000 steps (2 gives 0.51, 998 gives 254.49, 500 gives 127.5).
inline std::vector<Level> sixteenLevels() {
  return {{1000, 1000, 1000}, {0, 0, 0},       {1000, 0, 0},    {0, 1000, 0},    {0, 0, 1000}, {500, 500, 500},
          {2, 998, 1},        {333, 667, 250}, {100, 300, 900}, {750, 125, 875}, {3, 5, 7},    {996, 994, 992},
          {490, 510, 530},    {1, 999, 500},   {600, 400, 200}, {255, 128, 64}};
}

// The files the tests of every host read, by name.
struct NamedFile {
  const char *name;
  Picture picture;
};

inline std::vector<NamedFile> sampleFiles() {
  std::vector<NamedFile> files;
  Picture sixteen;
  sixteen.width = 40;
  sixteen.height = 12;
  sixteen.palette = sixteenLevels();
  sixteen.pixelWidth = 42;
  sixteen.pixelHeight = 21;
  sixteen.indices = bands(40, 12, 16);
  files.push_back({"sixteen.img", sixteen});
  // An odd width, the last byte of each plane part filled.
  Picture narrow = sixteen;
  narrow.width = 21;
  narrow.indices = bands(21, 12, 16);
  files.push_back({"narrow.img", narrow});
  // No white in the palette.
  Picture dark = sixteen;
  dark.palette.assign(16, {100, 200, 300});
  for (size_t i = 0; i < 16; ++i) dark.palette[i] = {static_cast<uint16_t>(i * 40), 200, 300};
  files.push_back({"dark.img", dark});
  Picture colours;
  colours.width = 24;
  colours.height = 5;
  colours.planes = 1;
  colours.palette = {{1000, 1000, 600}, {0, 0, 500}};
  colours.indices = bands(24, 5, 2);
  files.push_back({"one-plane-colours.img", colours});
  Picture mono = colours;
  mono.palette = {{1000, 1000, 1000}, {0, 0, 0}};
  files.push_back({"one-plane-mono.img", mono});
  Picture inverse = colours;
  inverse.palette = {{0, 0, 0}, {1000, 1000, 1000}};
  files.push_back({"one-plane-inverse.img", inverse});
  return files;
}

// XIMG files that hosts refuse, with the words they refuse them in.
struct RefusedFile {
  const char *name;
  Picture picture;
  const char *words;
};

inline std::vector<RefusedFile> refusedFiles() {
  std::vector<RefusedFile> files;
  for (const uint16_t planes : {uint16_t{2}, uint16_t{3}, uint16_t{8}}) {
    Picture picture;
    picture.width = 16;
    picture.height = 2;
    picture.planes = planes;
    picture.palette.assign(size_t{1} << planes, {500, 500, 500});
    picture.indices = bands(16, 2, size_t{1} << planes);
    static const char *const kWords[] = {"an XIMG file of 2 planes, which this module does not read",
                                         "an XIMG file of 3 planes, which this module does not read",
                                         "an XIMG file of 8 planes, which this module does not read"};
    static const char *const kNames[] = {"two-planes.img", "three-planes.img", "eight-planes.img"};
    const size_t at = planes == 2 ? 0 : planes == 3 ? 1 : 2;
    files.push_back({kNames[at], picture, kWords[at]});
  }
  Picture cmy;
  cmy.width = 16;
  cmy.height = 2;
  cmy.colourModel = 1;
  cmy.palette = sixteenLevels();
  cmy.indices = bands(16, 2, 16);
  files.push_back({"cmy.img", cmy, "an XIMG file of CMY colours, which this module does not read"});
  Picture cut = cmy;
  cut.colourModel = 0;
  cut.headerWords = 40;
  files.push_back({"cut-palette.img", cut,
                   "an XIMG file with a header of 40 words, too short for its palette, which this module does not "
                   "read"});
  return files;
}

}  // namespace ximgfiles

#endif
