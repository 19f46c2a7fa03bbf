// SPDX-License-Identifier: MIT
// A large PNG's image data compressed in pieces, on several threads where
// the machine has them, and joined into the one zlib stream of its IDAT
// chunks. Where each piece ends follows from the rows alone, so the file's
// bytes are the same whatever the number of threads.
#ifndef HOST_PNG_PIECES_H
#define HOST_PNG_PIECES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace gemimg {

// Rows (each with its filter byte) of lineBytes, height of them.
struct PngImageData {
  size_t lineBytes = 0;
  uint32_t height = 0;
};

// Whether image data of that shape is compressed in pieces; a picture
// small enough to be one piece is compressed as one stream, as libpng does.
bool pngInPieces(const PngImageData &data);

// Compresses the rows of a picture in pieces and writes them to
// stream as IDAT chunks, then IEND: the file's end, after libpng has
// written its signature and the chunks before the image data. Uses up to
// threads threads beside the caller's; with 0, or when no thread can
// start, the caller's thread compresses every piece itself, to the same
// bytes. Errors are Failure naming name.
class PngPieceWriter {
 public:
  PngPieceWriter(std::FILE *stream, const std::string &name, const PngImageData &data, unsigned threads);
  ~PngPieceWriter();
  PngPieceWriter(const PngPieceWriter &) = delete;
  PngPieceWriter &operator=(const PngPieceWriter &) = delete;

  // Where the next row goes: lineBytes bytes, the filter byte first, to be
  // filled before the next call to nextLine() or finish().
  uint8_t *nextLine();
  // After the last row: the remaining pieces, the stream's end and IEND.
  void finish();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace gemimg

#endif
