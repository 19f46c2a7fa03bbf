// SPDX-License-Identifier: MIT
// Draws the bundled sample pictures: a monochrome desktop drawing as PBM
// (which gemimg encode turns into GEM IMG through the filter module) and a
// sixteen-colour picture written directly as a four-plane GEM IMG file,
// since the module writes one plane only.
//
//   make_samples DIR   writes DIR/desktop.pbm and DIR/colours.img
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Five columns by seven rows, the top row first, bit 4 the leftmost column.
struct Glyph {
  char letter;
  uint8_t rows[7];
};
const Glyph kFont[] = {
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// A picture of palette indices; for the monochrome one 1 is black.
struct Canvas {
  int width, height;
  std::vector<uint8_t> pixels;
  Canvas(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  void set(int x, int y, uint8_t value) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[static_cast<size_t>(y) * width + x] = value;
  }
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  void box(int x0, int y0, int x1, int y1, uint8_t value) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y, value);
  }
  void frame(int x0, int y0, int x1, int y1, uint8_t value) {
    box(x0, y0, x1, y0, value);
    box(x0, y1, x1, y1, value);
    box(x0, y0, x0, y1, value);
    box(x1, y0, x1, y1, value);
  }
  void text(int x, int y, const std::string &line, int scale, uint8_t value) {
    for (const char c : line) {
      for (const Glyph &glyph : kFont) {
        if (glyph.letter != c) continue;
        for (int row = 0; row < 7; ++row)
          for (int column = 0; column < 5; ++column)
            if ((glyph.rows[row] >> (4 - column)) & 1)
              box(x + column * scale, y + row * scale, x + column * scale + scale - 1, y + row * scale + scale - 1,
                  value);
      }
      x += 6 * scale;
    }
  }
  void disc(int cx, int cy, int r, uint8_t value) {
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x)
        if (x * x + y * y <= r * r) set(cx + x, cy + y, value);
  }
};

// A GEM desktop: a menu bar, a window with a striped title bar, hatched
// and dotted fills, icons and a line of lettering.
Canvas desktop() {
  Canvas c(320, 200);
  // The desktop's grey: a fine dither of dots.
  for (int y = 12; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if ((x + y) % 2 == 0 && y % 2 == 0) c.set(x, y, 1);
  c.box(0, 0, 319, 10, 0);
  c.box(0, 11, 319, 11, 1);
  c.text(6, 2, "DESK FILE OPTIONS", 1, 1);
  // The window.
  c.box(40, 30, 280, 180, 0);
  c.frame(40, 30, 280, 180, 1);
  c.frame(41, 31, 279, 179, 1);
  for (int y = 34; y < 46; y += 2) c.box(44, y, 276, y, 1);
  c.box(110, 33, 210, 46, 0);
  c.text(118, 36, "GEM IMG", 1, 1);
  c.box(42, 48, 278, 48, 1);
  // The window's content: large lettering and a row of shapes.
  c.text(62, 60, "GEM IMG", 4, 1);
  c.disc(80, 140, 22, 1);
  c.disc(80, 140, 14, 0);
  for (int y = 118; y <= 162; ++y)
    for (int x = 120; x <= 170; ++x)
      if ((x + y) % 6 == 0) c.set(x, y, 1);
  c.frame(120, 118, 170, 162, 1);
  for (int i = 0; i < 45; ++i) {
    c.box(190 + i, 162 - i, 190 + i, 162, 1);
  }
  c.frame(244, 118, 268, 162, 1);
  for (int y = 120; y <= 160; y += 4) c.box(246, y, 266, y + 1, 1);
  return c;
}

// Sixteen colours: the palette as a row of swatches, a rainbow of discs and
// lettering, on white.
Canvas colours() {
  Canvas c(256, 128);
  c.frame(0, 0, 255, 127, 15);
  for (int i = 0; i < 16; ++i) {
    c.box(8 + i * 15, 8, 8 + i * 15 + 13, 30, static_cast<uint8_t>(i));
    c.frame(8 + i * 15, 8, 8 + i * 15 + 13, 30, 15);
  }
  const uint8_t bands[] = {1, 9, 3, 11, 2, 10, 6, 14, 4, 12, 5, 13};
  for (int i = 0; i < 12; ++i) c.disc(24 + i * 19, 60, 12, bands[i]);
  c.text(22, 88, "GEM IMG", 4, 12);
  c.text(20, 86, "GEM IMG", 4, 4);
  for (int x = 2; x < 254; ++x) c.set(x, 124 - static_cast<int>(3 * std::sin(x / 8.0)), 8);
  return c;
}

bool writePbm(const Canvas &c, const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P4\n%d %d\n", c.width, c.height);
  const int rowBytes = (c.width + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < c.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < c.width; ++x)
      if (c.at(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    std::fwrite(row.data(), 1, row.size(), file);
  }
  return std::fclose(file) == 0;
}

// Four planes, each plane row padded to whole bytes, plane p holding bit p of
// the colour index. Identical rows go out once behind a vertical
// replication record (00 00 FF n); plane rows as solid runs where a whole
// plane row is blank or full, literal runs otherwise.
bool writeFourPlaneImg(const Canvas &c, const std::string &path) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const uint8_t header[16] = {0,
                              1,
                              0,
                              8,
                              0,
                              4,
                              0,
                              1,
                              0,
                              0x55,
                              0,
                              0x55,
                              static_cast<uint8_t>(c.width >> 8),
                              static_cast<uint8_t>(c.width),
                              static_cast<uint8_t>(c.height >> 8),
                              static_cast<uint8_t>(c.height)};
  std::vector<uint8_t> out(header, header + 16);
  const int planeBytes = (c.width + 7) / 8;
  auto planeRow = [&](int y) {
    std::vector<uint8_t> row(static_cast<size_t>(planeBytes) * 4, 0);
    for (int p = 0; p < 4; ++p)
      for (int x = 0; x < c.width; ++x)
        if ((c.at(x, y) >> p) & 1) row[p * planeBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return row;
  };
  for (int y = 0; y < c.height;) {
    const std::vector<uint8_t> row = planeRow(y);
    int repeat = 1;
    while (y + repeat < c.height && repeat < 255 && planeRow(y + repeat) == row) ++repeat;
    if (repeat > 1) out.insert(out.end(), {0, 0, 0xFF, static_cast<uint8_t>(repeat)});
    for (int p = 0; p < 4; ++p) {
      const uint8_t *plane = &row[static_cast<size_t>(p) * planeBytes];
      bool solid = true;
      for (int i = 1; i < planeBytes; ++i) solid = solid && plane[i] == plane[0];
      if (solid && (plane[0] == 0 || plane[0] == 0xFF) && planeBytes < 128) {
        out.push_back(static_cast<uint8_t>((plane[0] == 0xFF ? 0x80 : 0) | planeBytes));
        continue;
      }
      for (int i = 0; i < planeBytes; i += 255) {
        const int n = std::min(255, planeBytes - i);
        out.push_back(0x80);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), plane + i, plane + i + n);
      }
    }
    y += repeat;
  }
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples DIR\n");
    return 2;
  }
  const std::string directory = argv[1];
  if (!writePbm(desktop(), directory + "/desktop.pbm") || !writeFourPlaneImg(colours(), directory + "/colours.img")) {
    std::perror("make_samples");
    return 1;
  }
  return 0;
}
