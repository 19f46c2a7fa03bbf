// SPDX-License-Identifier: MIT
#include "host/pnm_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "host/file_space.h"
#include "img/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEMIMG_PNM_AVX2 1
#include <immintrin.h>
#endif

namespace gemimg {
namespace {

// Rows are gathered in a buffer of the writer's own and handed to an
// unbuffered stream in pieces, which stdio then passes to write() as they
// are. A buffered stream would first copy every row into its own buffer: a
// second copy of the picture, after the one that puts the row together
// here. Each piece ends where the file's offset is a multiple of its size.
// A file of less than kSmallPiecesBelow bytes goes in pieces of
// kSmallPieceBytes: every page of the buffer costs a page fault the first
// time it is filled, which for such a file is most of what a larger piece
// would save in calls to write(); a larger file goes in pieces of
// kPieceBytes (docs/performance.md).
constexpr size_t kPieceBytes = size_t{256} * 1024;
constexpr size_t kSmallPieceBytes = size_t{64} * 1024;
constexpr uint64_t kSmallPiecesBelow = uint64_t{2} << 20;
// From this size on, the file's room on the disk is asked for before it is
// written (FileSpaceReservation).
constexpr uint64_t kReservedFileBytes = uint64_t{1} << 20;

// The grey levels of the eight pixels of each byte of a one-plane row: 0
// for a set bit (black), 255 for a clear one.
constexpr std::array<std::array<uint8_t, 8>, 256> kGreyLevels = [] {
  std::array<std::array<uint8_t, 8>, 256> levels{};
  for (size_t byte = 0; byte < 256; ++byte) {
    for (size_t bit = 0; bit < 8; ++bit) levels[byte][bit] = (byte & (0x80 >> bit)) != 0 ? 0 : 255;
  }
  return levels;
}();

// The palette as three tables of sixteen bytes: red, green, blue.
using ColourPlanes = std::array<std::array<uint8_t, 16>, 3>;

#ifdef GEMIMG_PNM_AVX2
// Sixteen pixels' colours as 48 bytes of RGB triples, three vectors of
// sixteen bytes: mask [3 * k + c] takes from the sixteen values of colour
// component c the bytes of vector k that are that component's, and gives 0
// for the others (an index with its high bit set).
constexpr std::array<std::array<uint8_t, 16>, 9> kTripleMasks = [] {
  std::array<std::array<uint8_t, 16>, 9> masks{};
  for (size_t k = 0; k < 3; ++k) {
    for (size_t c = 0; c < 3; ++c) {
      for (size_t j = 0; j < 16; ++j) {
        const size_t n = 16 * k + j;
        masks[3 * k + c][j] = n % 3 == c ? static_cast<uint8_t>(n / 3) : 0x80;
      }
    }
  }
  return masks;
}();

// The colours of the sixteen pixels in each half of indices (one 4-bit
// index a byte), as RGB triples: the low half's 48 bytes to low, the high
// half's to high.
__attribute__((target("avx2"), always_inline)) inline void storeTriples(__m256i indices, const __m256i (&planes)[3],
                                                                        const __m256i (&masks)[9], uint8_t *low,
                                                                        uint8_t *high) {
  const __m256i components[3] = {_mm256_shuffle_epi8(planes[0], indices), _mm256_shuffle_epi8(planes[1], indices),
                                 _mm256_shuffle_epi8(planes[2], indices)};
  for (size_t k = 0; k < 3; ++k) {
    const __m256i triples = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(components[0], masks[3 * k]),
                                                            _mm256_shuffle_epi8(components[1], masks[3 * k + 1])),
                                            _mm256_shuffle_epi8(components[2], masks[3 * k + 2]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(low + 16 * k), _mm256_castsi256_si128(triples));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(high + 16 * k), _mm256_extracti128_si256(triples, 1));
  }
}

// The first 64 * blocks pixels of a sixteen-colour row as RGB triples:
// 32 bytes of the row read, 192 written, a block. A shuffle looks sixteen
// 4-bit indices up at once in each of the three component tables, where a
// byte-wise 256-entry table takes a load and a store for every two pixels.
__attribute__((target("avx2"))) void expandBlocksAvx2(const uint8_t *row, size_t blocks, const ColourPlanes &palette,
                                                      uint8_t *out) {
  __m256i planes[3];
  for (size_t c = 0; c < 3; ++c) {
    planes[c] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(palette[c].data())));
  }
  __m256i masks[9];
  for (size_t m = 0; m < 9; ++m) {
    masks[m] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kTripleMasks[m].data())));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  for (size_t b = 0; b < blocks; ++b) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 32 * b));
    const __m256i first = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i second = _mm256_and_si256(bytes, nibble);
    // Each 128-bit half on its own: the low half holds pixels 0-31 of the
    // block, the high half pixels 32-63.
    uint8_t *const block = out + 192 * b;
    storeTriples(_mm256_unpacklo_epi8(first, second), planes, masks, block, block + 96);
    storeTriples(_mm256_unpackhi_epi8(first, second), planes, masks, block + 48, block + 144);
  }
}
#endif

class PnmWriter : public RasterWriter {
 public:
  PnmWriter(std::FILE *stream, const std::string &name, PnmKind kind) : stream_(stream), name_(name), kind_(kind) {
    // The stream has seen no I/O yet.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
  }

  void begin(const ModulePicture &picture) override {
    picture_ = picture;
    // Netpbm refuses a picture without pixels, so none is written.
    if (picture.width == 0 || picture.height == 0) {
      throw Failure("cannot write " + name_ + ": " + noPixels(picture.width, picture.height));
    }
    if (kind_ != PnmKind::Pixmap && picture.planes != 1) throw Failure(name_, notBilevelText(kind_, false));
    rowBytes_ = kind_ == PnmKind::Bitmap    ? (picture.width + 7) / 8
                : kind_ == PnmKind::Graymap ? size_t{picture.width}
                                            : size_t{picture.width} * 3;
    // Room for a piece and the row that crosses its end (whose rest starts
    // the next piece), and no more than the whole file: a small picture's
    // buffer then comes from the heap, not from a mapping of its own made
    // and unmade for it. Left uncleared, so that only the pages filled are
    // touched.
    const uint64_t fileBytes = kHeaderBytes + uint64_t{rowBytes_} * picture.height;
    pieceBytes_ = fileBytes < kSmallPiecesBelow ? kSmallPieceBytes : kPieceBytes;
    capacity_ = static_cast<size_t>(std::min<uint64_t>(pieceBytes_ + rowBytes_, fileBytes));
    capacity_ = std::max(capacity_, rowBytes_ + kHeaderBytes);
    buffer_.reset(new uint8_t[capacity_]);
    // Where the stream is (not at 0 for standard output partway into a
    // file); a pipe has no offset, nor pieces to align, and a file of one
    // piece or less is written at once.
    const int64_t offset = fileBytes > pieceBytes_ ? nextWriteOffset(::fileno(stream_)) : 0;
    toPieceEnd_ = pieceBytes_ - (offset > 0 ? static_cast<size_t>(offset % pieceBytes_) : 0);
    const char *format = kind_ == PnmKind::Bitmap    ? "P4\n%u %u\n"
                         : kind_ == PnmKind::Graymap ? "P5\n%u %u\n255\n"
                                                     : "P6\n%u %u\n255\n";
    used_ = static_cast<size_t>(
        std::snprintf(reinterpret_cast<char *>(buffer_.get()), kHeaderBytes, format, picture.width, picture.height));
    if (fileBytes >= kReservedFileBytes) {
      reservation_.reserve(::fileno(stream_), used_ + uint64_t{rowBytes_} * picture.height);
    }
    if (kind_ == PnmKind::Pixmap && picture.planes != 1) {
      // The six colour bytes of every byte of two 4-bit pixels, as the
      // first six bytes of a word in memory order.
      pairColours_.resize(256);
      for (size_t pair = 0; pair < 256; ++pair) {
        const Rgb first = picture.palette[pair >> 4];
        const Rgb second = picture.palette[pair & 0x0F];
        const uint8_t bytes[8] = {first.red, first.green, first.blue, second.red, second.green, second.blue, 0, 0};
        std::memcpy(&pairColours_[pair], bytes, sizeof bytes);
      }
      for (size_t i = 0; i < 16; ++i) {
        colourPlanes_[0][i] = picture.palette[i].red;
        colourPlanes_[1][i] = picture.palette[i].green;
        colourPlanes_[2][i] = picture.palette[i].blue;
      }
    }
  }

  void writeRow(const uint8_t *row) override {
    if (capacity_ - used_ < rowBytes_) drain();
    uint8_t *const out = buffer_.get() + used_;
    used_ += rowBytes_;
    const uint32_t width = picture_.width;
    if (kind_ == PnmKind::Bitmap) {
      // PBM's 1 is black, as the file's set bit is.
      std::memcpy(out, row, rowBytes_);
      out[rowBytes_ - 1] &= static_cast<uint8_t>(~paddingMask(width));
    } else if (kind_ == PnmKind::Graymap) {
      // Eight levels a byte of the row, from a table.
      const uint32_t whole = width / 8;
      for (uint32_t i = 0; i < whole; ++i) std::memcpy(out + size_t{8} * i, kGreyLevels[row[i]].data(), 8);
      for (uint32_t x = whole * 8; x < width; ++x) out[x] = (row[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255;
    } else if (picture_.planes != 1) {
      // A table lookup a byte: the per-pixel palette look-up was half the
      // time of a sixteen-colour decode. Each pair is stored as a whole
      // word, whose last two bytes the next pair overwrites; the last whole
      // word that fits in the row ends at least two bytes before its end.
      // The table in a local: stores through a byte pointer could alias the
      // vector's own pointer, which would then be loaded again every pair.
      // Where the processor has AVX2, whole blocks of 64 pixels go first,
      // and the table does the rest.
      const uint32_t pairs = width / 2;
      const uint32_t wordPairs = width % 2 != 0 ? pairs : pairs > 0 ? pairs - 1 : 0;
      const uint64_t *const colours = pairColours_.data();
      uint32_t first = 0;
#ifdef GEMIMG_PNM_AVX2
      if (imgHaveAvx2()) {
        const uint32_t blocks = width / 64;
        expandBlocksAvx2(row, blocks, colourPlanes_, out);
        first = blocks * 32;
      }
#endif
      for (uint32_t i = first; i < wordPairs; ++i) {
        std::memcpy(out + size_t{6} * i, &colours[row[i]], sizeof(uint64_t));
      }
      for (uint32_t i = std::max(first, wordPairs); i < pairs; ++i) {
        std::memcpy(out + size_t{6} * i, &colours[row[i]], 6);
      }
      if (width % 2 != 0) std::memcpy(out + size_t{6} * pairs, &colours[row[pairs]], 3);
    } else {
      uint8_t *pixel = out;
      for (uint32_t x = 0; x < width; ++x, pixel += 3) {
        const bool black = (row[x / 8] & (0x80 >> (x % 8))) != 0;
        const uint8_t level = black ? 0 : 255;
        pixel[0] = level;
        pixel[1] = level;
        pixel[2] = level;
      }
    }
    if (used_ >= toPieceEnd_) writePiece();
  }

  void writeWhiteRow() override {
    if (capacity_ - used_ < rowBytes_) drain();
    // PBM's white is 0, PPM's 255.
    std::memset(buffer_.get() + used_, kind_ == PnmKind::Bitmap ? 0 : 255, rowBytes_);
    used_ += rowBytes_;
    if (used_ >= toPieceEnd_) writePiece();
  }

  void finish() override {
    drain();
    std::fflush(stream_);
    check();
    reservation_.complete();
  }

  void flush() override { drain(); }

 private:
  // "P6\n" and two numbers of up to ten digits each, a space, two newlines
  // and "255".
  static constexpr size_t kHeaderBytes = 32;

  void drain() {
    if (used_ > 0) reservation_.wrote(std::fwrite(buffer_.get(), 1, used_, stream_));
    toPieceEnd_ = toPieceEnd_ > used_ ? toPieceEnd_ - used_ : pieceBytes_ - (used_ - toPieceEnd_) % pieceBytes_;
    used_ = 0;
    check();
  }

  // Writes the buffer up to the end of the piece, and moves the rest of
  // the last row to its start.
  void writePiece() {
    const size_t piece = toPieceEnd_;
    reservation_.wrote(std::fwrite(buffer_.get(), 1, piece, stream_));
    std::memmove(buffer_.get(), buffer_.get() + piece, used_ - piece);
    used_ -= piece;
    toPieceEnd_ = pieceBytes_;
    check();
  }

  void check() {
    if (std::ferror(stream_)) throw Failure("cannot write " + name_ + ": " + systemErrorText(errno));
  }

  std::FILE *stream_;
  std::string name_;
  PnmKind kind_;
  ModulePicture picture_;
  size_t rowBytes_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;  // bytes of buffer_ not yet handed to the stream
  size_t pieceBytes_ = kPieceBytes;
  size_t toPieceEnd_ = kPieceBytes;  // bytes from buffer_'s start to the end of the piece
  std::vector<uint64_t> pairColours_;
  ColourPlanes colourPlanes_{};
  // Given back if the writer goes before finish(), its writes cut short.
  FileSpaceReservation reservation_;
};

}  // namespace

std::string notBilevelText(PnmKind kind, bool onePlane) {
  return std::string(onePlane ? "a picture in colours" : "a sixteen-colour picture") + " cannot be written as " +
         (kind == PnmKind::Bitmap ? "PBM" : "PGM") + "; use ppm or png";
}

std::unique_ptr<RasterWriter> makePnmWriter(std::FILE *stream, const std::string &name, PnmKind kind) {
  return std::make_unique<PnmWriter>(stream, name, kind);
}

}  // namespace gemimg
