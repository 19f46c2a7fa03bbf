// SPDX-License-Identifier: MIT
#include "host/png_io.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "host/convert.h"
#include "host/failure.h"
#include "host/png_pieces.h"
#include "imgfilter/pixel_size.h"
#include "imgfilter/text.h"

namespace gemimg {
namespace {

// libpng reports errors by longjmp. Every libpng call runs inside guarded(),
// whose frame holds the setjmp and no object with a destructor, and the
// longjmp turns into a C++ exception only after it has landed there.
struct PngErrors {
  std::string name;
  char message[200] = {};
  int writeError = 0;  // the system's reason when a write failed, else 0
};

void onError(png_structp png, png_const_charp message) {
  auto *errors = static_cast<PngErrors *>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng's own file writer gives every failure as "Write Error"; this one
// keeps the system's reason (a full disk, a file-size limit) for the message.
void writePngBytes(png_structp png, png_bytep data, size_t length) {
  if (std::fwrite(data, 1, length, static_cast<std::FILE *>(png_get_io_ptr(png))) == length) return;
  static_cast<PngErrors *>(png_get_error_ptr(png))->writeError = errno;
  png_error(png, "Write Error");
}

void flushPngBytes(png_structp png) { std::fflush(static_cast<std::FILE *>(png_get_io_ptr(png))); }

// libpng's read or write structure and its info, destroyed together. The
// constructor does not throw, so a pair that is only half made is still
// destroyed; ok() says whether both were made.
template <bool Write>
class PngHandles {
 public:
  explicit PngHandles(PngErrors &errors) noexcept {
    if constexpr (Write) {
      png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, onError, onWarning);
    } else {
      png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, onError, onWarning);
    }
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngHandles() {
    if (png == nullptr) return;
    if constexpr (Write) {
      png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    } else {
      png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
  }
  PngHandles(const PngHandles &) = delete;
  PngHandles &operator=(const PngHandles &) = delete;

  bool ok() const { return info != nullptr; }

  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Runs work, which calls libpng, under a setjmp of its own. Neither this
// frame nor work's may hold an object with a destructor, since libpng's
// longjmp would skip it: work takes its data from the caller's frame.
template <typename Work>
void guarded(png_structp png, PngErrors &errors, const char *what, Work &&work) {
  if (setjmp(png_jmpbuf(png))) {
    if (errors.writeError != 0)
      throw Failure("cannot write " + errors.name + ": " + systemErrorText(errors.writeError));
    throw Failure(errors.name + ": " + what + ": " + errors.message);
  }
  work();
}

class PngWriter : public RasterWriter {
 public:
  PngWriter(std::FILE *stream, const std::string &name, PixelSize pixelSize, unsigned threads)
      : stream_(stream), errors_{name}, handles_(errors_), pixelSize_(pixelSize), threads_(threads) {
    if (!handles_.ok()) throw Failure(name + ": out of memory");
  }

  void begin(const ModulePicture &picture) override {
    if (picture.width == 0 || picture.height == 0) {
      throw Failure("cannot write " + errors_.name + ": " + noPixels(picture.width, picture.height));
    }
    picture_ = picture;
    png_color palette[17] = {};
    int entries = 16;
    for (int i = 0; i < 16; ++i) {
      palette[i] = {picture.palette[i].red, picture.palette[i].green, picture.palette[i].blue};
      if (whiteIndex_ < 0 && i < picture.colorCount && palette[i].red == 255 && palette[i].green == 255 &&
          palette[i].blue == 255) {
        whiteIndex_ = i;
      }
    }
    if (picture.planes != 1 && picture.mayEndWhite && whiteIndex_ < 0) {
      whiteIndex_ = 16;
      palette[entries++] = {255, 255, 255};
    }
    depth_ = picture.planes == 1 ? 1 : entries > 16 ? 8 : 4;
    row_.assign((size_t{picture.width} * static_cast<size_t>(depth_) + 7) / 8, 0);
    guarded(png(), errors_, "cannot write PNG", [&] {
      png_set_write_fn(png(), stream_, writePngBytes, flushPngBytes);
      if (picture.planes == 1) {
        png_set_IHDR(png(), info(), picture.width, picture.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      } else {
        png_set_IHDR(png(), info(), picture.width, picture.height, depth_, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png(), info(), palette, entries);
      }
      // A size of 0 is no size: then the file says nothing rather than
      // something false.
      if (pixelSize_.width != 0 && pixelSize_.height != 0) {
        png_set_pHYs(png(), info(), imgfilterPixelsPerMetre(pixelSize_.width),
                     imgfilterPixelsPerMetre(pixelSize_.height), PNG_RESOLUTION_METER);
      }
      png_write_info(png(), info());
    });
    // A large picture's image data is compressed here, in pieces; libpng
    // has written everything before it.
    const PngImageData data{1 + row_.size(), picture.height};
    if (pngInPieces(data)) pieces_ = std::make_unique<PngPieceWriter>(stream_, errors_.name, data, threads_);
  }

  void writeRow(const uint8_t *row) override {
    putLine([&](uint8_t *line) { pngRow(row, line); });
  }

  void writeWhiteRow() override {
    putLine([&](uint8_t *line) {
      if (picture_.planes == 1) {
        std::memset(line, 0xFF, row_.size());
        line[row_.size() - 1] &= static_cast<uint8_t>(~paddingMask(picture_.width));
        return;
      }
      const auto index = static_cast<uint8_t>(whiteIndex_);
      std::memset(line, depth_ == 8 ? index : index << 4 | index, row_.size());
      if (depth_ == 4 && picture_.width % 2 != 0) line[row_.size() - 1] &= 0xF0;
    });
  }

  void finish() override {
    if (pieces_) {
      pieces_->finish();
    } else {
      guarded(png(), errors_, "cannot write PNG", [&] { png_write_end(png(), nullptr); });
    }
    checkStream();
  }

  void flush() override { std::fflush(stream_); }

 private:
  // Fills the next line of image data with fill(line) and writes it.
  template <typename Fill>
  void putLine(Fill &&fill) {
    if (pieces_) {
      uint8_t *line = pieces_->nextLine();
      line[0] = PNG_FILTER_VALUE_NONE;
      fill(line + 1);
      return;
    }
    fill(row_.data());
    guarded(png(), errors_, "cannot write PNG", [&] { png_write_row(png(), row_.data()); });
    checkStream();
  }

  // The module's row as the PNG's: the same bytes for sixteen colours (a
  // byte a pixel at 8 bits), the bits inverted for one plane, the bits past
  // the width clear.
  void pngRow(const uint8_t *row, uint8_t *out) const {
    const size_t bytes = row_.size();
    if (picture_.planes == 1) {
      // The file's set bit is black; a greyscale PNG's 1 is white.
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(~row[i]);
      if (bytes > 0) out[bytes - 1] &= static_cast<uint8_t>(~paddingMask(picture_.width));
    } else if (depth_ == 8) {
      for (size_t x = 0; x < bytes; ++x) out[x] = static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
    } else {
      std::memcpy(out, row, bytes);
      if (picture_.width % 2 != 0) out[bytes - 1] &= 0xF0;
    }
  }

  void checkStream() {
    if (std::ferror(stream_)) {
      throw Failure("cannot write " + errors_.name + ": " + systemErrorText(errno));
    }
  }

  png_structp png() const { return handles_.png; }
  png_infop info() const { return handles_.info; }

  std::FILE *stream_;
  PngErrors errors_;  // libpng's error pointer: made before handles_, gone after
  PngHandles<true> handles_;
  PixelSize pixelSize_;
  unsigned threads_;
  ModulePicture picture_;
  int depth_ = 1;        // the PNG's bits a pixel
  int whiteIndex_ = -1;  // white's palette entry; -1 when it has none
  std::vector<uint8_t> row_;
  std::unique_ptr<PngPieceWriter> pieces_;
};

// The bytes after the signature, for libpng's reads: first those that
// were read ahead to look at the size, then the stream's. A pipe cannot be
// rewound, so what was read is handed over again rather than read again.
struct PngSource {
  std::FILE *stream;
  unsigned char ahead[16] = {};
  size_t aheadCount = 0;
  size_t aheadGiven = 0;
};

void readPngBytes(png_structp png, png_bytep data, size_t length) {
  auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
  const size_t replayed = std::min(length, source->aheadCount - source->aheadGiven);
  std::memcpy(data, source->ahead + source->aheadGiven, replayed);
  source->aheadGiven += replayed;
  size_t got = replayed;
  if (got < length) got += std::fread(data + got, 1, length - got, source->stream);
  // libpng's own words for a short read, as its file reader says them.
  if (got != length) png_error(png, "Read Error");
}

// The length of a PNG signature, which the caller has read.
constexpr size_t kPngSignatureBytes = 8;

class PngReader : public RasterReader {
 public:
  PngReader(std::FILE *stream, const std::string &displayName, MemoryBudget &budget)
      : errors_{displayName}, source_{stream}, handles_(errors_) {
    if (!handles_.ok()) throw Failure(displayName + ": out of memory");
    checkHeaderSize();
    readHeader();
    if (interlaced_) readWhole(budget);
  }

  void readRow(uint8_t *row) override {
    if (interlaced_) {
      const size_t bytes = stagedRowBytes();
      std::memcpy(row, whole_.data() + static_cast<size_t>(nextRow_) * bytes, bytes);
      ++nextRow_;
      return;
    }
    guarded(png(), errors_, "truncated or corrupt PNG", [&] { png_read_row(png(), line_.data(), nullptr); });
    ++nextRow_;
    if (bilevel_) {
      // Greyscale 1-bit: 1 is white, the module's set bit is black.
      const size_t bytes = (width_ + 7) / 8;
      for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~line_[i]);
      if (bytes > 0) row[bytes - 1] &= static_cast<uint8_t>(~paddingMask(width_));
      return;
    }
    pixelsToLuminance(line_.data(), width_, static_cast<uint32_t>(channels_), row);
  }

 private:
  // libpng refuses a picture without pixels in words of its own; the size
  // is looked at first so that the refusal reads as every other reader's.
  // The bytes are read ahead (the first chunk's length and type, the width
  // and the height) and then given to libpng as if unread. A file too short
  // or without IHDR first is left to libpng.
  void checkHeaderSize() {
    unsigned char *head = source_.ahead;
    source_.aheadCount = std::fread(head, 1, sizeof source_.ahead, source_.stream);
    if (std::ferror(source_.stream)) {
      throw Failure(errors_.name + ": cannot read: " + systemErrorText(errno));
    }
    if (source_.aheadCount < sizeof source_.ahead || std::memcmp(head + 4, "IHDR", 4) != 0) return;
    const auto word = [&](size_t at) {
      return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    if (word(8) == 0 || word(12) == 0) checkPictureSize(errors_.name, word(8), word(12));
  }

  void readHeader() {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    guarded(png(), errors_, "not a readable PNG file", [&] {
      png_set_read_fn(png(), &source_, readPngBytes);
      png_set_sig_bytes(png(), kPngSignatureBytes);
      png_read_info(png(), info());
      png_get_IHDR(png(), info(), &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    });
    checkPictureSize(errors_.name, width, height);
    width_ = width;
    height_ = height;
    // Only a size in metres is a size; a pHYs of unknown unit gives the
    // pixels' shape alone.
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png(), info(), &xPerMetre, &yPerMetre, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        xPerMetre != 0 && yPerMetre != 0) {
      pixelSize_ = {imgfilterMicronsFromPixelsPerMetre(xPerMetre), imgfilterMicronsFromPixelsPerMetre(yPerMetre)};
    }
    const bool transparent = png_get_valid(png(), info(), PNG_INFO_tRNS) != 0;
    bilevel_ = colorType == PNG_COLOR_TYPE_GRAY && depth == 1 && !transparent;
    colour_ = (colorType & PNG_COLOR_MASK_COLOR) != 0;
    interlaced_ = interlace != PNG_INTERLACE_NONE;
    guarded(png(), errors_, "not a readable PNG file", [&] {
      if (!bilevel_) {
        // Everything else arrives as 8-bit grey or RGB, with alpha when the
        // file has any, for the luminance.
        png_set_palette_to_rgb(png());
        png_set_expand_gray_1_2_4_to_8(png());
        png_set_tRNS_to_alpha(png());
        png_set_scale_16(png());
      }
      // An interlaced picture's rows come pass by pass, each holding only
      // the pass's pixels, packed (libpng is not asked to spread them).
      png_read_update_info(png(), info());
      channels_ = png_get_channels(png(), info());
      line_.assign(png_get_rowbytes(png(), info()), 0);
    });
  }

  // A row as readRow hands it over: bits for a bilevel picture, else
  // luminance.
  size_t stagedRowBytes() const { return bilevel_ ? (width_ + 7) / 8 : width_; }

  // An interlaced picture is held whole, as readRow hands its rows over
  // (the depth that the conversion needs, whatever the file's), within the
  // budget: a picture that needs more is refused before its memory is
  // taken. Each pass's pixels are put in their places as they come.
  void readWhole(MemoryBudget &budget) {
    const uint64_t bytes = uint64_t{stagedRowBytes()} * height_;
    if (bytes > budget.limit()) {
      throw Failure(
          errors_.name + ": " +
          imgfilterOverBudgetText("an interlaced PNG", width_, height_, bytes, budget.limit(), "--max-memory"));
    }
    // Zero-filled: a bilevel pass sets its black bits alone.
    whole_ = budget.take(bytes);
    for (int pass = 0; pass < 7; ++pass) {
      const uint32_t columns = PNG_PASS_COLS(width_, pass);
      const uint32_t rows = PNG_PASS_ROWS(height_, pass);
      // libpng skips a pass without pixels.
      if (columns == 0 || rows == 0) continue;
      const uint32_t firstColumn = PNG_PASS_START_COL(pass);
      const uint32_t step = 1u << PNG_PASS_COL_SHIFT(pass);
      for (uint32_t passRow = 0; passRow < rows; ++passRow) {
        guarded(png(), errors_, "truncated or corrupt PNG", [&] { png_read_row(png(), line_.data(), nullptr); });
        uint8_t *target = whole_.data() + static_cast<size_t>(PNG_ROW_FROM_PASS_ROW(passRow, pass)) * stagedRowBytes();
        if (!bilevel_) {
          pixelsToLuminance(line_.data(), columns, static_cast<uint32_t>(channels_), target + firstColumn, step);
          continue;
        }
        // Greyscale 1-bit: a clear bit is black, which the module sets.
        for (uint32_t i = 0; i < columns; ++i) {
          if ((line_[i / 8] & (0x80 >> (i % 8))) != 0) continue;
          const uint32_t x = firstColumn + i * step;
          target[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
    }
  }

  png_structp png() const { return handles_.png; }
  png_infop info() const { return handles_.info; }

  PngErrors errors_;  // libpng's error pointer: made before handles_, gone after
  PngSource source_;  // libpng's read pointer, likewise
  PngHandles<false> handles_;
  bool interlaced_ = false;
  size_t channels_ = 1;
  uint32_t nextRow_ = 0;
  std::vector<uint8_t> line_;
  MemoryBudget::Block whole_;
};

}  // namespace

std::unique_ptr<RasterWriter> makePngWriter(std::FILE *stream, const std::string &name, PixelSize pixelSize,
                                            unsigned threads) {
  return std::make_unique<PngWriter>(stream, name, pixelSize, threads);
}

bool hasPngSignature(const unsigned char *bytes, size_t count) { return count >= 8 && png_sig_cmp(bytes, 0, 8) == 0; }

std::unique_ptr<RasterReader> openPngReader(std::FILE *stream, const std::string &displayName, MemoryBudget &budget) {
  return std::make_unique<PngReader>(stream, displayName, budget);
}

}  // namespace gemimg
