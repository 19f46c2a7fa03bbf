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

namespace gemimg {
namespace {

// The tuple types of PAM that encode reads, each also with "_ALPHA".
struct PamTupleType {
  const char *name;
  size_t samples;  // a pixel's, alpha not counted
};
constexpr PamTupleType kPamTupleTypes[] = {{"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3}};
constexpr const char *kPamTupleTypesRead = "BLACKANDWHITE, GRAYSCALE and RGB, each with or without _ALPHA";

// The longest PAM header line read; a longer one is no header.
constexpr size_t kPamLineLimit = 255;

// The header and pixel data of one Netpbm picture, read with getc: the
// plain formats are read a character at a time anyway, and the raw ones a
// row at a time with fread. The magic number has been read by the caller,
// which chose this reader by it.
class PnmReader : public RasterReader {
 public:
  PnmReader(std::FILE *stream, char format, const std::string &displayName)
      : name_(displayName), file_(stream), format_(format) {
    readHeader();
  }

  void readRow(uint8_t *row) override {
    switch (format_) {
      case '1': readPlainBits(row); break;
      case '4': readRawBits(row); break;
      default: readSamples(row); break;
    }
    ++nextRow_;
  }

 private:
  void readHeader() {
    if (format_ == '7') {
      readPamHeader();
    } else {
      readNetpbmHeader();
    }
    // Grey of two levels is as bilevel as a bitmap, and so is an alpha of
    // two levels laid over white.
    bilevel_ = format_ == '1' || format_ == '4' || (!colour_ && maxval_ == 1);
    if (format_ == '4') return;
    if (format_ > '4') {
      const size_t sampleBytes = maxval_ > 255 ? 2 : 1;
      raw_.assign(width_ * channels_ * sampleBytes, 0);
    }
    samples_.assign(static_cast<size_t>(width_) * channels_, 0);
  }

  // P1-P6: numbers between whitespace and comments.
  void readNetpbmHeader() {
    const uint64_t width = headerNumber("width");
    const uint64_t height = headerNumber("height");
    checkPictureSize(name_, width, height);
    width_ = static_cast<uint32_t>(width);
    height_ = static_cast<uint32_t>(height);
    if (format_ != '1' && format_ != '4') setMaxval(headerNumber("maxval"));
    colour_ = format_ == '3' || format_ == '6';
    channels_ = colour_ ? 3 : 1;
    if (format_ >= '4') {
      // Netpbm ends the header at the one character after its last number,
      // whatever that is; a comment there ends at the end of its line.
      int end = std::getc(file());
      if (end == '#') end = skipComment();
      if (end == EOF) throw truncated();
    }
  }

  // P7: lines of a keyword and a value, up to ENDHDR. Fields may come in
  // any order and again (the last counts); TUPLTYPE lines add up.
  void readPamHeader() {
    uint64_t fields[4] = {};
    bool given[4] = {};
    constexpr const char *kNumberFields[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    std::string tupleType;
    for (;;) {
      const PamLine line = nextPamLine();
      if (line.keyword == "ENDHDR") break;
      if (line.keyword == "TUPLTYPE") {
        if (line.value.empty()) throw bad("the PAM header's TUPLTYPE line names no tuple type");
        tupleType += (tupleType.empty() ? "" : " ") + line.value;
        continue;
      }
      const auto *field = std::find_if(std::begin(kNumberFields), std::end(kNumberFields),
                                       [&](const char *name) { return line.keyword == name; });
      if (field == std::end(kNumberFields)) throw bad("unknown PAM header line '" + line.keyword + "'");
      const size_t index = static_cast<size_t>(field - std::begin(kNumberFields));
      fields[index] = pamNumber(line.keyword, line.value);
      given[index] = true;
    }
    for (size_t i = 0; i < 4; ++i) {
      if (!given[i]) throw bad(std::string("the PAM header has no ") + kNumberFields[i] + " line");
    }
    checkPictureSize(name_, fields[0], fields[1]);
    width_ = static_cast<uint32_t>(fields[0]);
    height_ = static_cast<uint32_t>(fields[1]);
    if (fields[2] == 0) throw bad("the PAM header's DEPTH is 0");
    setMaxval(fields[3]);
    setPamTupleType(tupleType, fields[2]);
  }

  void setPamTupleType(const std::string &tupleType, uint64_t depth) {
    if (tupleType.empty()) throw bad(std::string("the PAM header has no TUPLTYPE; encode reads ") + kPamTupleTypesRead);
    const std::string alphaSuffix = "_ALPHA";
    alpha_ = tupleType.size() > alphaSuffix.size() &&
             tupleType.compare(tupleType.size() - alphaSuffix.size(), alphaSuffix.size(), alphaSuffix) == 0;
    const std::string base = alpha_ ? tupleType.substr(0, tupleType.size() - alphaSuffix.size()) : tupleType;
    const auto *type = std::find_if(std::begin(kPamTupleTypes), std::end(kPamTupleTypes),
                                    [&](const PamTupleType &known) { return base == known.name; });
    if (type == std::end(kPamTupleTypes)) {
      throw bad("TUPLTYPE " + tupleType + " is not read; encode reads " + kPamTupleTypesRead);
    }
    channels_ = type->samples + (alpha_ ? 1 : 0);
    colour_ = type->samples == 3;
    if (depth != channels_) {
      throw bad("DEPTH " + std::to_string(depth) + " does not fit TUPLTYPE " + tupleType + ", which has " +
                std::to_string(channels_) + (channels_ == 1 ? " sample" : " samples") + " a pixel");
    }
    if (base == "BLACKANDWHITE" && maxval_ != 1) {
      throw bad("TUPLTYPE " + tupleType + " needs MAXVAL 1, not " + std::to_string(maxval_));
    }
  }

  struct PamLine {
    std::string keyword;
    std::string value;  // the rest of the line, without the spaces around it
  };

  // The next line of a PAM header that is neither blank nor a comment.
  PamLine nextPamLine() {
    constexpr const char *kBlank = " \t\r\v\f";
    for (;;) {
      const std::string line = pamHeaderLine();
      const size_t start = line.find_first_not_of(kBlank);
      if (start == std::string::npos || line[start] == '#') continue;
      const size_t keywordEnd = std::min(line.find_first_of(kBlank, start), line.size());
      const size_t valueStart = std::min(line.find_first_not_of(kBlank, keywordEnd), line.size());
      const size_t valueEnd = std::max(line.find_last_not_of(kBlank) + 1, valueStart);
      return {line.substr(start, keywordEnd - start), line.substr(valueStart, valueEnd - valueStart)};
    }
  }

  // One line of a PAM header, without its newline.
  std::string pamHeaderLine() {
    std::string line;
    for (int c = std::getc(file()); c != '\n'; c = std::getc(file())) {
      if (c == EOF) throw bad("the PAM header ends before its ENDHDR line");
      if (line.size() == kPamLineLimit) {
        throw bad("a PAM header line longer than " + std::to_string(kPamLineLimit) + " characters");
      }
      line += static_cast<char>(c);
    }
    return line;
  }

  uint64_t pamNumber(const std::string &keyword, const std::string &value) const {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
      throw bad("the PAM header's " + keyword + " is not a number: '" + value + "'");
    }
    if (value.size() > 9) throw bad("the PAM header's " + keyword + " is too large");
    return std::stoull(value);
  }

  void setMaxval(uint64_t maxval) {
    if (maxval < 1 || maxval > 65535) throw bad("maxval " + std::to_string(maxval) + " is outside 1-65535");
    maxval_ = static_cast<uint32_t>(maxval);
  }

  static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  // The rest of a comment, up to the carriage return or newline that ends
  // it, which is returned (EOF at the end of the file).
  int skipComment() {
    int c = std::getc(file());
    while (c != '\n' && c != '\r' && c != EOF) c = std::getc(file());
    return c;
  }

  // The next character that is neither whitespace nor in a comment. Plain
  // files may have comments between any two samples, as in the header.
  int nextSignificant() {
    int c = std::getc(file());
    while (c == '#' || isSpace(c)) c = c == '#' ? skipComment() : std::getc(file());
    return c;
  }

  // A decimal number of the header.
  uint64_t headerNumber(const char *what) {
    int c = nextSignificant();
    if (c == EOF) throw bad(std::string("the header ends before the ") + what);
    if (c < '0' || c > '9') throw bad(std::string("the header's ") + what + " is not a number");
    uint64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > UINT32_MAX) throw bad(std::string("the header's ") + what + " is too large");
      c = std::getc(file());
    }
    if (c != EOF) std::ungetc(c, file());
    return value;
  }

  // A decimal sample of the plain formats.
  uint32_t plainSample() {
    int c = nextSignificant();
    if (c == EOF) throw truncated();
    if (c < '0' || c > '9')
      throw bad("a character that is not a digit in the pixel data of row " + std::to_string(nextRow_));
    uint64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > maxval_) throw overMaxval(value);
      c = std::getc(file());
    }
    if (c != EOF) std::ungetc(c, file());
    return static_cast<uint32_t>(value);
  }

  void readPlainBits(uint8_t *row) {
    std::memset(row, 0, (width_ + 7) / 8);
    for (uint32_t x = 0; x < width_; ++x) {
      const int c = nextSignificant();
      if (c == EOF) throw truncated();
      if (c != '0' && c != '1')
        throw bad("a character other than 0 or 1 in the pixel data of row " + std::to_string(nextRow_));
      if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }

  // Straight into the row: the file's bits are the row's bits.
  void readRawBits(uint8_t *row) {
    const size_t rowBytes = (width_ + 7) / 8;
    fill(row, rowBytes);
    row[rowBytes - 1] &= static_cast<uint8_t>(~paddingMask(width_));
  }

  void readSamples(uint8_t *row) {
    const size_t count = samples_.size();
    if (format_ <= '3') {
      for (size_t i = 0; i < count; ++i) samples_[i] = plainSample();
    } else {
      fill(raw_);
      if (maxval_ > 255) {
        for (size_t i = 0; i < count; ++i) samples_[i] = static_cast<uint32_t>(raw_[2 * i] << 8 | raw_[2 * i + 1]);
      } else {
        for (size_t i = 0; i < count; ++i) samples_[i] = raw_[i];
      }
      for (size_t i = 0; i < count; ++i) {
        if (samples_[i] > maxval_) throw overMaxval(samples_[i]);
      }
    }
    if (bilevel_) {
      // Black is a 0 that is opaque.
      std::memset(row, 0, (width_ + 7) / 8);
      for (uint32_t x = 0; x < width_; ++x) {
        const uint32_t *pixel = &samples_[x * channels_];
        const bool black = pixel[0] == 0 && (!alpha_ || pixel[1] == maxval_);
        if (black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      return;
    }
    for (uint32_t x = 0; x < width_; ++x) {
      const uint32_t *pixel = &samples_[x * channels_];
      const uint32_t alpha = alpha_ ? scaled(pixel[channels_ - 1]) : 255;
      if (colour_) {
        row[x] = luminance(overWhite(scaled(pixel[0]), alpha), overWhite(scaled(pixel[1]), alpha),
                           overWhite(scaled(pixel[2]), alpha));
      } else {
        row[x] = overWhite(scaled(pixel[0]), alpha);
      }
    }
  }

  // A sample on the scale of 0-255, rounded to the nearest level.
  uint8_t scaled(uint32_t sample) const { return static_cast<uint8_t>((sample * 255 + maxval_ / 2) / maxval_); }

  void fill(uint8_t *bytes, size_t count) {
    if (std::fread(bytes, 1, count, file()) != count) {
      if (std::ferror(file())) throw Failure(name_ + ": cannot read: " + systemErrorText(errno));
      throw truncated();
    }
  }
  void fill(std::vector<uint8_t> &bytes) { fill(bytes.data(), bytes.size()); }

  std::FILE *file() const { return file_; }

  Failure bad(const std::string &why) const { return Failure(name_ + ": " + why); }
  Failure truncated() const {
    return Failure(name_ + ": truncated: the pixel data ends in row " + std::to_string(nextRow_) + " of " +
                   std::to_string(height_));
  }
  Failure overMaxval(uint64_t value) const {
    return bad("sample value " + std::to_string(value) + " in row " + std::to_string(nextRow_) +
               " exceeds the maxval " + std::to_string(maxval_));
  }

  std::string name_;
  std::FILE *file_;
  char format_;  // the digit of the magic number
  uint32_t maxval_ = 1;
  size_t channels_ = 1;  // samples a pixel, alpha included
  bool alpha_ = false;   // the last sample of a pixel is its opacity
  uint32_t nextRow_ = 0;
  std::vector<uint8_t> raw_;
  std::vector<uint32_t> samples_;
};

}  // namespace

bool hasPnmSignature(const unsigned char *bytes, size_t count) {
  return count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
}

std::unique_ptr<RasterReader> openPnmReader(std::FILE *stream, char format, const std::string &displayName) {
  return std::make_unique<PnmReader>(stream, format, displayName);
}

}  // namespace gemimg
