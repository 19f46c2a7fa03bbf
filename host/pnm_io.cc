/*
 * Writes module pictures as raw PBM or PPM, and reads the six Netpbm formats, plain and raw, as
 * rows for encoding. On the writing side begin() must come first: it writes the header and sizes
 * the row buffer and colour table that writeRow() fills and uses, and finish() flushes. On the
 * reading side the constructor opens the file and parses the header, which fixes the size and
 * depth and the buffers; each readRow() then takes the next row from the file, forward only.
 * Bilevel rows come out packed with a set bit for black, others as one grey byte a pixel. Errors
 * are thrown as Failure.
 */
#include "host/pnm_io.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace gemimg {
namespace {

class PnmWriter : public RasterWriter {
 public:
  // The stream stays the caller's: it is flushed by finish() but never closed here.
  PnmWriter(std::FILE *stream, const std::string &name, PnmKind kind)
      : stream_(stream), name_(name), kind_(kind) {}

  void begin(const ModulePicture &picture) override {
    picture_ = picture;
    // Refused before the header goes out, so nothing has been written to the stream.
    if (kind_ == PnmKind::Bitmap && picture.planes != 1) {
      throw Failure(name_ + ": a sixteen-colour picture cannot be written as PBM; use PPM or PNG");
    }
    if (kind_ == PnmKind::Bitmap) {
      std::fprintf(stream_, "P4\n%u %u\n", picture.width, picture.height);
      row_.assign((picture.width + 7) / 8, 0);
    } else {
      std::fprintf(stream_, "P6\n%u %u\n255\n", picture.width, picture.height);
      row_.assign(static_cast<size_t>(picture.width) * 3, 0);
      if (picture.planes != 1) {
        // The six colour bytes of every byte of two 4-bit pixels, as the
        // first six bytes of a word in memory order.
        pairColours_.resize(256);
        // The high four bits are the left pixel: pair 0x2F gives the bytes of palette[2], then
        // those of palette[15].
        for (size_t pair = 0; pair < 256; ++pair) {
          const Rgb first = picture.palette[pair >> 4];
          const Rgb second = picture.palette[pair & 0x0F];
          const uint8_t bytes[8] = {first.red, first.green, first.blue, second.red, second.green, second.blue, 0, 0};
          std::memcpy(&pairColours_[pair], bytes, sizeof bytes);
        }
      }
    }
    check();
  }

  void writeRow(const uint8_t *row) override {
    const uint32_t width = picture_.width;
    if (kind_ == PnmKind::Bitmap) {
      // PBM's 1 is black, as the file's set bit is.
      std::memcpy(row_.data(), row, row_.size());
      // Clears the unused low bits of the last byte, so they don't depend on what the caller's row
      // held there. A width of 0 leaves the row empty, without a last byte to mask.
      if (!row_.empty()) row_.back() &= static_cast<uint8_t>(~paddingMask(width));
    } else if (picture_.planes != 1) {
      // A table lookup a byte: the per-pixel palette look-up was half the
      // time of a sixteen-colour decode. Each pair is stored as a whole
      // word, whose last two bytes the next pair overwrites; the last whole
      // word that fits in the row ends at least two bytes before its end.
      // The table in a local: stores through a byte pointer could alias the
      // vector's own pointer, which would then be loaded again every pair.
      const uint32_t pairs = width / 2;
      // Width 6 has 18 bytes and 3 pairs: two go as words, ending at byte 14, and the third as
      // exactly 6 bytes, since a word at 12 would run to 20. Width 7 has 21 bytes: all three pairs
      // fit as words, and the spill into bytes 18 and 19 is overwritten by the odd pixel.
      const uint32_t wordPairs = width % 2 != 0 ? pairs : pairs > 0 ? pairs - 1 : 0;
      const uint64_t *const colours = pairColours_.data();
      uint8_t *const out = row_.data();
      for (uint32_t i = 0; i < wordPairs; ++i) std::memcpy(out + 6 * i, &colours[row[i]], sizeof(uint64_t));
      if (wordPairs < pairs) std::memcpy(out + 6 * wordPairs, &colours[row[wordPairs]], 6);
      // The odd last pixel is in the high half of its byte, whose colour is the entry's first
      // three bytes.
      if (width % 2 != 0) std::memcpy(out + 6 * pairs, &colours[row[pairs]], 3);
    } else {
      uint8_t *out = row_.data();
      for (uint32_t x = 0; x < width; ++x, out += 3) {
        Rgb colour;
        if (picture_.planes == 1) {
          // Pixel 10 is in byte 1 under mask 0x20.
          const bool black = (row[x / 8] & (0x80 >> (x % 8))) != 0;
          colour = black ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        } else {
          const uint8_t pair = row[x / 2];
          colour = picture_.palette[x % 2 == 0 ? pair >> 4 : pair & 0x0F];
        }
        out[0] = colour.red;
        out[1] = colour.green;
        out[2] = colour.blue;
      }
    }
    if (!row_.empty()) std::fwrite(row_.data(), 1, row_.size(), stream_);
    check();
  }

  void finish() override {
    // Buffered bytes may fail only when they reach the file, so the flush has to come before the
    // check.
    std::fflush(stream_);
    check();
  }

 private:
  // The stream's error flag stays set once a write fails, so one check after several writes
  // catches them all.
  void check() {
    if (std::ferror(stream_)) throw Failure("cannot write " + name_ + ": " + systemErrorText(errno));
  }

  std::FILE *stream_;
  std::string name_;
  PnmKind kind_;
  ModulePicture picture_;
  std::vector<uint8_t> row_;
  // Filled only for PPM from a picture of more than one plane; the last two bytes of each entry
  // are zero.
  std::vector<uint64_t> pairColours_;
};

// The header and pixel data of one Netpbm picture, read with getc: the
// plain formats are read a character at a time anyway, and the raw ones a
// row at a time with fread.
class PnmReader : public RasterReader {
 public:
  PnmReader(const std::string &fileName, const std::string &displayName) : name_(displayName) {
    file_ = std::fopen(fileName.c_str(), "rb");
    if (file_ == nullptr) throw Failure(name_ + ": cannot open: " + systemErrorText(errno));
    try {
      readHeader();
    } catch (...) {
      // The destructor doesn't run for an object whose constructor throws, so the file is closed
      // here.
      std::fclose(file_);
      throw;
    }
  }
  ~PnmReader() override { std::fclose(file_); }

  void readRow(uint8_t *row) override {
    switch (format_) {
      case '1': readPlainBits(row); break;
      case '4': readRawBits(row); break;
      default: readSamples(row); break;
    }
    // Counted after the row succeeds, so messages name the row being read, from 0.
    ++nextRow_;
  }

 private:
  void readHeader() {
    const int p = std::getc(file_);
    // An end of file here becomes a character outside '1' to '6' and is refused below.
    format_ = static_cast<char>(std::getc(file_));
    if (p != 'P' || format_ < '1' || format_ > '6') throw bad("not a PBM, PGM or PPM file");
    const uint64_t width = headerNumber("width");
    const uint64_t height = headerNumber("height");
    // Checked before the buffers are sized, so the header alone cannot ask for a row wider than
    // the limit.
    if (width > kImgMaxSide || height > kImgMaxSide) throw tooLarge(name_, width, height);
    width_ = static_cast<uint32_t>(width);
    height_ = static_cast<uint32_t>(height);
    if (format_ != '1' && format_ != '4') {
      const uint64_t maxval = headerNumber("maxval");
      // scaled() divides by maxval, so 0 must not pass; a raw sample has two bytes at most, hence
      // the upper end.
      if (maxval < 1 || maxval > 65535) {
        throw bad("maxval " + std::to_string(maxval) + " is outside 1-65535");
      }
      maxval_ = static_cast<uint32_t>(maxval);
    }
    channels_ = format_ == '3' || format_ == '6' ? 3 : 1;
    // A greyscale of two levels is as bilevel as a bitmap.
    bilevel_ = format_ == '1' || format_ == '4' || (channels_ == 1 && maxval_ == 1);
    if (format_ >= '4') {
      // Exactly one whitespace character separates the header from raw data.
      const int separator = std::getc(file_);
      if (separator == EOF) throw truncated();
      if (!isSpace(separator)) throw bad("no whitespace after the header");
      const size_t sampleBytes = maxval_ > 255 ? 2 : 1;
      // A P6 row of 10 pixels with maxval 1023 takes 10 * 3 * 2 = 60 bytes.
      raw_.assign(format_ == '4' ? (width_ + 7) / 8 : width_ * channels_ * sampleBytes, 0);
    }
    samples_.assign(static_cast<size_t>(width_) * channels_, 0);
  }

  static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  // A decimal number of the header, after whitespace and comments.
  uint64_t headerNumber(const char *what) {
    int c = std::getc(file_);
    for (;;) {
      if (c == '#') {
        while (c != '\n' && c != '\r' && c != EOF) c = std::getc(file_);
      } else if (isSpace(c)) {
        c = std::getc(file_);
      } else {
        break;
      }
    }
    if (c == EOF) throw bad(std::string("the header ends before the ") + what);
    if (c < '0' || c > '9') throw bad(std::string("the header's ") + what + " is not a number");
    uint64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Tested at every digit, so a long run of digits is refused before value can overflow.
      if (value > UINT32_MAX) throw bad(std::string("the header's ") + what + " is too large");
      c = std::getc(file_);
    }
    // The character after the number goes back: after the last number it is the separator that
    // readHeader() checks for.
    if (c != EOF) std::ungetc(c, file_);
    return value;
  }

  // A decimal sample of the plain formats.
  uint32_t plainSample() {
    int c = std::getc(file_);
    while (isSpace(c)) c = std::getc(file_);
    if (c == EOF) throw truncated();
    if (c < '0' || c > '9') throw bad("a character that is not a digit in the pixel data of row " + std::to_string(nextRow_));
    uint64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Stopping at the first excess also keeps value small, however many digits follow.
      if (value > maxval_) throw overMaxval(value);
      c = std::getc(file_);
    }
    if (c != EOF) std::ungetc(c, file_);
    return static_cast<uint32_t>(value);
  }

  // Digits need no whitespace between them, so each character is one pixel, unlike plainSample().
  void readPlainBits(uint8_t *row) {
    std::memset(row, 0, (width_ + 7) / 8);
    for (uint32_t x = 0; x < width_; ++x) {
      int c = std::getc(file_);
      while (isSpace(c)) c = std::getc(file_);
      if (c == EOF) throw truncated();
      if (c != '0' && c != '1') throw bad("a character other than 0 or 1 in the pixel data of row " + std::to_string(nextRow_));
      if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }

  void readRawBits(uint8_t *row) {
    fill(raw_);
    std::memcpy(row, raw_.data(), raw_.size());
    if (!raw_.empty()) row[raw_.size() - 1] &= static_cast<uint8_t>(~paddingMask(width_));
  }

  void readSamples(uint8_t *row) {
    const size_t count = samples_.size();
    if (format_ <= '3') {
      for (size_t i = 0; i < count; ++i) samples_[i] = plainSample();
    } else {
      fill(raw_);
      if (maxval_ > 255) {
        // Two-byte samples have the high byte first: 0x01 0x02 is 258.
        for (size_t i = 0; i < count; ++i) samples_[i] = static_cast<uint32_t>(raw_[2 * i] << 8 | raw_[2 * i + 1]);
      } else {
        for (size_t i = 0; i < count; ++i) samples_[i] = raw_[i];
      }
      for (size_t i = 0; i < count; ++i) {
        // A sample above maxval would scale past 255 and wrap in the cast to a byte. Plain samples
        // were checked as they were parsed.
        if (samples_[i] > maxval_) throw overMaxval(samples_[i]);
      }
    }
    if (bilevel_) {
      std::memset(row, 0, (width_ + 7) / 8);
      for (uint32_t x = 0; x < width_; ++x) {
        // In a greymap 0 is black, the opposite of a bitmap's digit, so zero samples set the bit.
        if (samples_[x] == 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      return;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      if (channels_ == 1) {
        row[x] = scaled(samples_[x]);
      } else {
        const uint32_t *pixel = &samples_[static_cast<size_t>(x) * 3];
        // Channels are brought to 0-255 before they are weighed together, whatever the maxval.
        row[x] = luminance(scaled(pixel[0]), scaled(pixel[1]), scaled(pixel[2]));
      }
    }
  }

  uint8_t scaled(uint32_t sample) const {
    // Adding half of maxval rounds to the nearest: 16 of 31 gives (4080 + 15) / 31 = 132, where
    // 131.6 would be cut to 131. The largest product, 65535 * 255, fits in 32 bits.
    return static_cast<uint8_t>((sample * 255 + maxval_ / 2) / maxval_);
  }

  void fill(std::vector<uint8_t> &bytes) {
    // Rows of width 0 have no bytes to read, so they never count as truncated.
    if (bytes.empty()) return;
    if (std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      // A short read is either a failed read or the file's end; only the second is reported as
      // truncation.
      if (std::ferror(file_)) throw Failure(name_ + ": cannot read: " + systemErrorText(errno));
      throw truncated();
    }
  }

  Failure bad(const std::string &why) const { return Failure(name_ + ": " + why); }
  Failure truncated() const {
    return Failure(name_ + ": truncated: the pixel data ends in row " + std::to_string(nextRow_) +
                   " of " + std::to_string(height_));
  }
  Failure overMaxval(uint64_t value) const {
    return bad("sample value " + std::to_string(value) + " in row " + std::to_string(nextRow_) +
               " exceeds the maxval " + std::to_string(maxval_));
  }

  std::string name_;
  std::FILE *file_ = nullptr;
  // The digit after 'P', as a character: '1' to '3' are plain, '4' to '6' raw.
  char format_ = 0;
  // Stays 1 for bitmaps, whose header has no maxval.
  uint32_t maxval_ = 1;
  size_t channels_ = 1;
  uint32_t nextRow_ = 0;
  // One row as the file stores it; raw formats only.
  std::vector<uint8_t> raw_;
  std::vector<uint32_t> samples_;
};

}  // namespace

std::unique_ptr<RasterWriter> makePnmWriter(std::FILE *stream, const std::string &name,
                                            PnmKind kind) {
  return std::make_unique<PnmWriter>(stream, name, kind);
}

bool hasPnmSignature(const unsigned char *bytes, size_t count) {
  // The count is tested first, so shorter input is not read past its end. The rest of the header
  // is left to the reader.
  return count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6';
}

std::unique_ptr<RasterReader> openPnmReader(const std::string &fileName,
                                            const std::string &displayName) {
  // The header is parsed during construction, so a bad one fails here and not at the first row.
  return std::make_unique<PnmReader>(fileName, displayName);
}

}  // namespace gemimg
