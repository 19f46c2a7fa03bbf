// SPDX-License-Identifier: MIT
#include "bench/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace benchpics {
namespace {

// A one-plane canvas; set bits are black.
class BitCanvas {
 public:
  explicit BitCanvas(Picture &picture) : picture_(picture) {}

  // Blackens pixels [x0, x1) of row y, clipped to the picture.
  void span(int64_t x0, int64_t x1, int64_t y) {
    // Clipping lets the glyph code draw past an edge without checks of its own, and keeps the
    // padding bits after the last pixel of a row clear.
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, picture_.width);
    if (y < 0 || y >= picture_.height || x0 >= x1) return;
    uint8_t *row = picture_.pixels.data() + static_cast<size_t>(picture_.rowBytes()) * y;
    int64_t x = x0;
    // The span is drawn in three parts: single bits up to a byte boundary, whole bytes, then the
    // bits left over. For [3, 21) these are 0x1F into byte 0, 0xFF over byte 1 and 0xF8 into byte
    // 2.
    for (; x < x1 && (x & 7) != 0; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    const int64_t wholeEnd = x1 & ~int64_t{7};
    // A span inside one byte, such as [2, 5), is finished by the first loop; wholeEnd is then 0,
    // and both this step and the last loop do nothing.
    if (x < wholeEnd) {
      std::memset(row + (x >> 3), 0xFF, static_cast<size_t>((wholeEnd - x) >> 3));
      x = wholeEnd;
    }
    for (; x < x1; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }

  // Half-open on both axes like span, so a box with y1 <= y0 or x1 <= x0 draws nothing.
  void box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) span(x0, x1, y);
  }

 private:
  Picture &picture_;
};

// Makes an all-zero picture. The drawing code depends on the zeros: BitCanvas and packValues only
// OR bits in and never clear one.
Picture blank(const std::string &name, int32_t width, int32_t height, int32_t planes) {
  Picture picture;
  picture.name = name;
  picture.width = width;
  picture.height = height;
  picture.planes = planes;
  // imageBytes() takes no arguments, so the size and plane fields must be set before this call.
  picture.pixels.assign(static_cast<size_t>(picture.imageBytes()), 0);
  return picture;
}

// One glyph-like blob with its left edge at x on the baseline; returns its
// advance. Shapes are made of stems, bars and rounded bowls, so that rows
// cross them in runs of many lengths, as they cross real type.
int64_t drawGlyph(BitCanvas &canvas, std::mt19937 &random, int64_t x, int64_t baseline, double s) {
  // Shape sizes are given in pixels at 300 dpi and scaled by s, so px(21) is 21 at 300 dpi and 42
  // at 600.
  const auto px = [s](double v) { return static_cast<int64_t>(std::lround(v * s)); };
  // The lower bound keeps strokes visible at small scales, where px(3) would round to 0.
  const int64_t stem = std::max<int64_t>(px(3), 1);
  const int64_t xHeight = px(21);
  const int64_t ascender = px(30);
  const int64_t descender = px(9);
  // Drawn before the shape is chosen, even for shapes that ignore it, so each glyph uses two
  // random numbers. Changing that would alter the rest of the page for the same seed.
  const int64_t width = px(10 + static_cast<int>(random() % 7));
  const int64_t top = baseline - xHeight;
  const auto bowl = [&](int64_t left, int64_t w) {
    // An elliptic ring over the x-height.
    const double a = static_cast<double>(w) / 2.0;
    const double b = static_cast<double>(xHeight) / 2.0;
    const double cx = static_cast<double>(left) + a;
    const double cy = static_cast<double>(top) + b;
    for (int64_t y = top; y < baseline; ++y) {
      // Measured at the middle of the pixel row. Rows with |dy| >= 1 are skipped, which also keeps
      // the square root below from a negative argument.
      const double dy = (static_cast<double>(y) + 0.5 - cy) / b;
      if (std::fabs(dy) >= 1.0) continue;
      const double outer = a * std::sqrt(1.0 - dy * dy);
      const double ia = a - static_cast<double>(stem);
      // The inner ellipse is inset by a full stem at the sides but only 0.8 of one at top and
      // bottom, so the ring is slightly thinner there.
      const double ib = b - static_cast<double>(stem) * 0.8;
      const double idy = (static_cast<double>(y) + 0.5 - cy) / ib;
      const double inner = (ia > 0 && std::fabs(idy) < 1.0) ? ia * std::sqrt(1.0 - idy * idy) : 0.0;
      // Rows above or below the hole get one span, the others two. At 300 dpi with w = 12, the top
      // row has idy = -10 / 8.1 and is solid; the middle row has outer 6 and inner 3, giving [0,
      // 3) and [9, 12) from the left edge.
      if (inner <= 0.0) {
        canvas.span(std::lround(cx - outer), std::lround(cx + outer), y);
      } else {
        canvas.span(std::lround(cx - outer), std::lround(cx - inner), y);
        canvas.span(std::lround(cx + inner), std::lround(cx + outer), y);
      }
    }
  };
  switch (random() % 9) {
    case 0:  // o
      bowl(x, width);
      break;
    case 1:  // n
      canvas.box(x, top, x + stem, baseline);
      canvas.box(x + width - stem, top + stem, x + width, baseline);
      // The bar stops half a stem short of the right edge and the right leg starts one stem lower,
      // which leaves a notched corner instead of a square one.
      canvas.box(x, top, x + width - stem / 2, top + stem);
      break;
    case 2:  // l
      canvas.box(x, baseline - ascender, x + stem, baseline);
      return stem + px(5);
    case 3:  // d
      bowl(x, width);
      canvas.box(x + width - stem, baseline - ascender, x + width, baseline);
      break;
    case 4:  // p
      bowl(x, width);
      canvas.box(x, top, x + stem, baseline + descender);
      break;
    case 5:  // e
      bowl(x, width);
      // The extra 1 keeps the bar at least one row high when stem is 1 and stem / 2 is 0.
      canvas.box(x, top + xHeight / 2 - stem / 2, x + width, top + xHeight / 2 + stem / 2 + 1);
      break;
    case 6:  // i
      canvas.box(x, top, x + stem, baseline);
      canvas.box(x, top - px(8), x + stem, top - px(8) + stem);
      return stem + px(5);
    case 7: {  // m
      const int64_t wide = width + width / 2;
      canvas.box(x, top, x + stem, baseline);
      // Splitting the stem as stem / 2 and stem - stem / 2 keeps its full width when it is odd: 3
      // becomes 1 to the left of the centre and 2 to the right.
      canvas.box(x + wide / 2 - stem / 2, top, x + wide / 2 + stem - stem / 2, baseline);
      canvas.box(x + wide - stem, top, x + wide, baseline);
      canvas.box(x, top, x + wide, top + stem);
      return wide + px(4);
    }
    default:  // v: two strokes that meet at the baseline
      for (int64_t y = top; y < baseline; ++y) {
        // The inset grows from 0 at the top to almost half the width at the baseline, moving the
        // two strokes towards each other.
        const int64_t inset = (y - top) * (width / 2) / std::max<int64_t>(xHeight, 1);
        canvas.span(x + inset, x + inset + stem + 1, y);
        canvas.span(x + width - inset - stem - 1, x + width - inset, y);
      }
      break;
  }
  return width + px(4);
}

// A 16-colour canvas of pixel values, packed into a Picture at the end.
struct ValueCanvas {
  int32_t width;
  int32_t height;
  std::vector<uint8_t> values;

  // Points off the canvas are dropped, so the scene can place shapes that hang over an edge.
  void set(int64_t x, int64_t y, uint8_t value) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
  }
};

// Two pixels go into a byte, the left one in the high half: values 12 and 4 give 0xC4. Values must
// be below 16, or the right pixel would spill into its neighbour, and the picture's bytes must
// start at zero.
void packValues(const ValueCanvas &canvas, Picture &picture) {
  const int32_t rowBytes = picture.rowBytes();
  for (int32_t y = 0; y < canvas.height; ++y) {
    const uint8_t *values = canvas.values.data() + static_cast<size_t>(y) * static_cast<size_t>(canvas.width);
    uint8_t *row = picture.pixels.data() + static_cast<size_t>(rowBytes) * y;
    for (int32_t x = 0; x < canvas.width; ++x) {
      row[x / 2] |= static_cast<uint8_t>((x % 2 == 0) ? values[x] << 4 : values[x]);
    }
  }
}

// Appends the records of one row of bytes: solid runs of 00 and FF, pattern
// runs of one byte for other repeats, literal runs for the rest.
void encodeBytes(const uint8_t *bytes, int32_t count, std::vector<uint8_t> &out) {
  int32_t pos = 0;
  int32_t literalStart = 0;
  // Writes the bytes from literalStart up to end as literal runs. The count is one byte, so 300
  // pending bytes become a run of 255 and one of 45; with nothing pending it writes nothing.
  const auto flushLiteral = [&](int32_t end) {
    while (literalStart < end) {
      const int32_t n = std::min(end - literalStart, 255);
      out.push_back(0x80);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), bytes + literalStart, bytes + literalStart + n);
      literalStart += n;
    }
  };
  while (pos < count) {
    const uint8_t value = bytes[pos];
    const bool solid = value == 0x00 || value == 0xFF;
    // A solid run keeps its colour in the top bit and its length in the other seven, hence 127. A
    // pattern run has a whole byte for its count.
    const int32_t limit = solid ? 127 : 255;
    int32_t run = 1;
    while (pos + run < count && run < limit && bytes[pos + run] == value) ++run;
    // A solid run costs one byte, so it pays even at length 1. A pattern run costs three, so
    // shorter repeats stay in the pending literal. For example 12 34 34 00 00 FF (hex) becomes 80
    // 03 12 34 34, then 02, then 81.
    if (run >= (solid ? 1 : 3)) {
      // Pending literal bytes precede this run in the row, so they must be written first.
      flushLiteral(pos);
      if (solid) {
        // run is at least 1 here, so the byte can never be a bare 0x00 or 0x80, the two values
        // that open pattern and literal runs.
        out.push_back(static_cast<uint8_t>(value == 0xFF ? 0x80 | run : run));
      } else {
        out.push_back(0x00);
        out.push_back(static_cast<uint8_t>(run));
        out.push_back(value);
      }
      pos += run;
      literalStart = pos;
    } else {
      // literalStart stays where it is, which is what adds these bytes to the pending literal.
      pos += run;
    }
  }
  flushLiteral(count);
}

}  // namespace

// Fills the page line by line with random words in paragraphs. margin is in pixels and is not
// scaled by dpi, unlike the glyph sizes and the spacing.
Picture textPage(const std::string &name, int32_t width, int32_t height, int32_t dpi, int32_t margin, uint32_t seed) {
  Picture picture = blank(name, width, height, 1);
  BitCanvas canvas(picture);
  std::mt19937 random(seed);
  const double s = dpi / 300.0;
  const auto px = [s](double v) { return static_cast<int64_t>(std::lround(v * s)); };
  const int64_t left = margin;
  const int64_t right = width - margin;
  // Must stay positive, since only this step moves the outer loop towards its end; 300 and 600 dpi
  // give 50 and 100.
  const int64_t pitch = px(50);
  int64_t baseline = margin + px(30);
  int linesLeftInParagraph = 3 + static_cast<int>(random() % 10);
  // Goes on while the descenders of the line still fit above the bottom margin. A page 100 high
  // with margin 10 at 300 dpi gets one line: 40 + 9 < 90 holds, but 90 + 9 < 90 does not.
  while (baseline + px(9) < height - margin) {
    const bool lastLine = --linesLeftInParagraph == 0;
    // The last line of a paragraph ends at 20 to 89 percent of the text width.
    const int64_t lineEnd = lastLine ? left + (right - left) * (20 + static_cast<int64_t>(random() % 70)) / 100 : right;
    int64_t x = left + (linesLeftInParagraph == -1 ? px(40) : 0);
    while (true) {
      // The length is drawn before the fit is tested, and the test counts 18 units a letter as an
      // estimate. When the word does not fit, its length is dropped and the next line draws a new
      // one.
      const int letters = 1 + static_cast<int>(random() % 9);
      // A word that would run past the line end starts the next line.
      if (x + letters * px(18) > lineEnd) break;
      for (int i = 0; i < letters; ++i) x += drawGlyph(canvas, random, x, baseline, s);
      x += px(12);
    }
    baseline += pitch;
    if (lastLine) {
      baseline += pitch / 2;
      linesLeftInParagraph = 3 + static_cast<int>(random() % 10);
    }
  }
  return picture;
}

Picture noise(const std::string &name, int32_t width, int32_t height, uint32_t seed) {
  Picture picture = blank(name, width, height, 1);
  std::mt19937 random(seed);
  // Takes the low eight bits of one draw per byte. Padding bits would be random too, but the
  // widths that picture() passes are all multiples of 8, so there are none.
  for (uint8_t &byte : picture.pixels) byte = static_cast<uint8_t>(random());
  return picture;
}

// Draws eight black rectangles at random places. They may overlap, which changes nothing because
// bits are only set.
Picture solidAreas(const std::string &name, int32_t width, int32_t height, uint32_t seed) {
  Picture picture = blank(name, width, height, 1);
  BitCanvas canvas(picture);
  std::mt19937 random(seed);
  for (int i = 0; i < 8; ++i) {
    const int64_t w = width * (20 + static_cast<int64_t>(random() % 40)) / 100;
    const int64_t h = height * (10 + static_cast<int64_t>(random() % 30)) / 100;
    // The + 1 admits the position flush with the right edge and keeps the divisor above zero.
    const int64_t x = static_cast<int64_t>(random() % static_cast<uint32_t>(width - w + 1));
    const int64_t y = static_cast<int64_t>(random() % static_cast<uint32_t>(height - h + 1));
    canvas.box(x, y, x + w, y + h);
  }
  return picture;
}

namespace {

// Builds the scene back to front: three backgrounds from top to bottom, then shapes that overwrite
// whatever lies under them. All values stay below 16, as packValues needs.
ValueCanvas sixteenColourScene(int32_t width, int32_t height, uint32_t seed) {
  ValueCanvas canvas{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
  std::mt19937 random(seed);
  // Sky: bands of blues and cyans over the top third.
  const uint8_t sky[] = {12, 4, 14, 6, 7};
  for (int32_t y = 0; y < height / 3; ++y) {
    // Splits the top third into five bands of nearly equal height. The + 1 keeps the index at 4 or
    // less and the divisor above zero: for height 400 the last sky row, 132, gives 660 / 134 = 4.
    const uint8_t colour = sky[static_cast<size_t>(y) * 5 / static_cast<size_t>(height / 3 + 1)];
    for (int32_t x = 0; x < width; ++x) canvas.set(x, y, colour);
  }
  // A dithered band: two colours in a checkerboard.
  for (int32_t y = height / 3; y < height / 3 + height / 10; ++y) {
    // The values 2 and 10 differ only in bit 3. Where no shape covers the band, planes 0 and 2 are
    // blank, plane 1 is solid and plane 3 repeats 0x55 on even rows and 0xAA on odd ones, so
    // encodeBytes writes pattern runs there.
    for (int32_t x = 0; x < width; ++x) canvas.set(x, y, ((x + y) & 1) != 0 ? 10 : 2);
  }
  // Ground.
  for (int32_t y = height / 3 + height / 10; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) canvas.set(x, y, y > height * 3 / 4 ? 8 : 11);
  }
  // The number of shapes grows with the area: 640 x 400 gets 12 + 12 = 24, and 4000 x 3000 gets 12
  // + 600 = 612.
  const int shapes = 12 + static_cast<int>(static_cast<int64_t>(width) * height / 20000);
  for (int i = 0; i < shapes; ++i) {
    const uint8_t colour = static_cast<uint8_t>(random() % 16);
    const auto cx = static_cast<int64_t>(random() % static_cast<uint32_t>(width));
    const auto cy = static_cast<int64_t>(random() % static_cast<uint32_t>(height));
    // Radii run from 4 to 4 + max(width, height) / 12, which is 57 for a width of 640.
    const auto r = static_cast<int64_t>(4 + random() % static_cast<uint32_t>(std::max(width, height) / 12 + 1));
    if (i % 2 == 0) {
      for (int64_t y = cy - r; y <= cy + r; ++y) {
        const int64_t dy = y - cy;
        // |dy| never exceeds r, so the argument is not negative; at the top and bottom rows half
        // is 0 and one pixel is drawn.
        const auto half = static_cast<int64_t>(std::sqrt(static_cast<double>(r * r - dy * dy)));
        for (int64_t x = cx - half; x <= cx + half; ++x) canvas.set(x, y, colour);
      }
    } else {
      for (int64_t y = cy - r / 2; y < cy + r / 2; ++y) {
        for (int64_t x = cx - r; x < cx + r; ++x) canvas.set(x, y, colour);
      }
    }
  }
  return canvas;
}

}  // namespace

Picture sixteenColours(const std::string &name, int32_t width, int32_t height, uint32_t seed) {
  Picture picture = blank(name, width, height, 4);
  packValues(sixteenColourScene(width, height, seed), picture);
  return picture;
}

Picture sixteenColoursHalfNoise(const std::string &name, int32_t width, int32_t height, uint32_t seed) {
  Picture picture = blank(name, width, height, 4);
  ValueCanvas canvas = sixteenColourScene(width, height, seed);
  // A seed different from the scene's, so that the noise does not replay the numbers that placed
  // the shapes.
  std::mt19937 random(seed + 1);
  // The index of the first pixel of row height / 2. Everything from there on is replaced, so with
  // an odd height the noisy part has the extra row.
  const size_t half = static_cast<size_t>(height / 2) * static_cast<size_t>(width);
  for (size_t i = half; i < canvas.values.size(); ++i) canvas.values[i] = static_cast<uint8_t>(random() % 16);
  packValues(canvas, picture);
  return picture;
}

// Each name must have a branch in picture(), which throws for others. The benchmark's main also
// reads the "colour-" prefix to leave those pictures out of the save runs.
const std::vector<std::string> &suiteNames() {
  static const std::vector<std::string> names = {"text-300dpi",    "text-600dpi",      "noise",      "solid",
                                                 "colour-640x400", "colour-4000x3000", "strip-65535"};
  return names;
}

// These pictures are all 1016 pixels wide, which makes a row of 127 bytes.
const std::vector<std::string> &narrowNames() {
  static const std::vector<std::string> names = {"column-1016", "noise-1016", "solid-1016", "tall-1016x100",
                                                 "tall-1016x65535"};
  return names;
}

// Makes a picture on first use and keeps it until the program exits, so callers may hold the
// reference. The map is changed without a lock, so calls must come from one thread.
const Picture &picture(const std::string &name) {
  static std::map<std::string, std::unique_ptr<Picture>> made;
  // This inserts an empty slot for a new name. If the name turns out to be unknown the slot stays
  // empty, and the next call throws again.
  auto &slot = made[name];
  if (slot) return *slot;
  Picture p;
  if (name == "text-300dpi")
    p = textPage(name, 2480, 3508, 300, 300, 1);
  else if (name == "text-600dpi")
    p = textPage(name, 4960, 7016, 600, 600, 2);
  else if (name == "noise")
    p = noise(name, 2480, 3508, 3);
  else if (name == "noise-2000x20000")
    p = noise(name, 2000, 20000, 13);
  else if (name == "small-16x2")
    p = noise(name, 16, 2, 14);
  else if (name == "solid")
    p = solidAreas(name, 2480, 3508, 4);
  else if (name == "colour-640x400")
    p = sixteenColours(name, 640, 400, 5);
  else if (name == "colour-4000x3000")
    p = sixteenColours(name, 4000, 3000, 6);
  else if (name == "colour-noise-4000x3000")
    p = sixteenColoursHalfNoise(name, 4000, 3000, 12);
  else if (name == "strip-65535")
    p = textPage(name, 65535, 100, 300, 10, 7);
  else if (name == "column-1016")
    p = textPage(name, 1016, 3508, 300, 60, 8);
  else if (name == "noise-1016")
    p = noise(name, 1016, 3508, 9);
  else if (name == "solid-1016")
    p = solidAreas(name, 1016, 3508, 10);
  else if (name == "tall-1016x100")
    p = textPage(name, 1016, 100, 300, 10, 11);
  else if (name == "tall-1016x65535")
    p = textPage(name, 1016, 65535, 300, 10, 11);
  else
    throw std::invalid_argument("no picture named " + name);
  slot = std::make_unique<Picture>(std::move(p));
  return *slot;
}

// Writes the header and then, for each row, its four planes one after another, each encoded on its
// own so that no run crosses from one plane or row into the next. Width and height go high byte
// first: 4000 is 0F A0.
std::vector<uint8_t> encodeFourPlanes(const Picture &picture) {
  const int32_t planeBytes = (picture.width + 7) / 8;
  // One header word a group.
  // clang-format off
  std::vector<uint8_t> out = {0, 1, 0, 8, 0, 4, 0, 1, 0, 0x55, 0, 0x55,
                              static_cast<uint8_t>(picture.width >> 8), static_cast<uint8_t>(picture.width),
                              static_cast<uint8_t>(picture.height >> 8), static_cast<uint8_t>(picture.height)};
  // clang-format on
  std::vector<uint8_t> plane(static_cast<size_t>(planeBytes));
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t *row = picture.row(y);
    for (int p = 0; p < 4; ++p) {
      // The loop below only sets bits, so the previous plane's bits have to be cleared.
      std::fill(plane.begin(), plane.end(), 0);
      for (int32_t x = 0; x < picture.width; ++x) {
        const int value = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        // Plane p holds bit p of each pixel, lowest bit first: value 12 (binary 1100) sets a bit
        // in planes 2 and 3 only.
        if ((value >> p & 1) != 0) plane[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      encodeBytes(plane.data(), planeBytes, out);
    }
  }
  return out;
}

// Writes binary PBM for one plane and binary PPM with 255 as the maximum for four. Each header
// ends in a single newline, after which the pixel data starts at once.
std::vector<uint8_t> toNetpbm(const Picture &picture) {
  const std::string head = std::string(picture.planes == 1 ? "P4\n" : "P6\n") + std::to_string(picture.width) + " " +
                           std::to_string(picture.height) + (picture.planes == 1 ? "\n" : "\n255\n");
  std::vector<uint8_t> out(head.begin(), head.end());
  if (picture.planes == 1) {
    // PBM also packs eight pixels to a byte from the top bit, pads rows to whole bytes and takes 1
    // as black, so the pixels are copied unchanged.
    out.insert(out.end(), picture.pixels.begin(), picture.pixels.end());
    return out;
  }
  // Entry 0 white, the rest the module's sixteen-colour table.
  static const uint8_t palette[16][3] = {{255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {170, 170, 170},
                                         {85, 85, 85},    {170, 0, 0},   {0, 170, 0},   {170, 170, 0},
                                         {0, 0, 170},     {170, 0, 170}, {0, 170, 170}, {0, 0, 0}};
  // The product is computed in size_t because of the cast on its first factor. At three bytes a
  // pixel, 4000 x 3000 takes 36,000,000 bytes, reserved once so the inserts below do not
  // reallocate.
  out.reserve(out.size() + static_cast<size_t>(picture.width) * picture.height * 3);
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t *row = picture.row(y);
    for (int32_t x = 0; x < picture.width; ++x) {
      const int value = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
      out.insert(out.end(), palette[value], palette[value] + 3);
    }
  }
  return out;
}

}  // namespace benchpics
