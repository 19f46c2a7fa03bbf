// SPDX-License-Identifier: MIT
#include "host/png_pieces.h"

#include <pthread.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "host/failure.h"

namespace gemimg {
namespace {

// Where a piece ends: after the row that brings it to kLongestPiece bytes,
// or, once it holds its shortest length, after the row that brings the 8-byte
// words that differ from the row above to kChangedWords. A piece ends with
// a flush, which costs a few tens of bytes and, after it, the matches that
// a longer history would have found: a picture that changes little from
// row to row compresses to so little that it keeps long pieces, and one
// that changes a lot, whose compression is slow, has short ones to spread
// over the threads. The rule looks at the rows alone, so the pieces are
// the same whatever the number of threads and wherever the rows come
// from. On the benchmark pictures the files stayed within a few tenths of
// a percent of one stream's size. The shortest length is kShortestPiece, or
// a sixteenth of the image data where that is less, so that a picture of
// only a few pieces' data still keeps that many threads busy.
constexpr size_t kShortestPiece = size_t{256} * 1024;
constexpr uint64_t kPiecesAtLeast = 16;
constexpr size_t kLongestPiece = size_t{1} << 20;
constexpr uint64_t kChangedWords = 2048;
// Each piece starts from the last bytes of the rows before it as its
// history, as a single stream would have them: deflate's whole window.
constexpr size_t kWindowBytes = size_t{32} * 1024;
// Threads beside the caller's, at most: each holds a piece and its output.
constexpr unsigned kMostThreads = 16;
// A compressing thread's stack. deflate needs a few KiB of it; the default
// of 8 MiB a thread would count 64 MiB against an address-space limit
// (ulimit -v) that the conversion on one thread fits in.
constexpr size_t kThreadStackBytes = size_t{256} * 1024;
// The least limit of address space under which threads are started.
constexpr rlim_t kRoomForThreads = rlim_t{1} << 30;
// libpng's own settings for image data that is not filtered: the default
// level, deflate's largest window, its default memory level and strategy.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;
constexpr int kMemoryLevel = 8;
// A zlib stream's header for deflate with a 32 KiB window at the default
// level: CMF 0x78, FLG 0x9C (level 2 of 3, no dictionary, check bits).
constexpr uint8_t kZlibHeader[2] = {0x78, 0x9C};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

void putWord(uint8_t *to, uint32_t word) {
  to[0] = static_cast<uint8_t>(word >> 24);
  to[1] = static_cast<uint8_t>(word >> 16);
  to[2] = static_cast<uint8_t>(word >> 8);
  to[3] = static_cast<uint8_t>(word);
}

// One piece: its rows as they are filled, then, once compressed, its IDAT
// chunk without the CRC (the last piece's chunk still lacks the stream's
// checksum, which needs every piece).
struct Piece {
  bool first = false;
  bool last = false;
  std::vector<uint8_t> history;  // the kWindowBytes of rows before the piece
  std::unique_ptr<uint8_t[]> lines;
  size_t used = 0;
  // Set by its compression, then done: the chunk's first chunkBytes bytes,
  // with room for the stream's checksum and the CRC after them.
  std::unique_ptr<uint8_t[]> chunk;
  size_t chunkCapacity = 0;
  size_t chunkBytes = 0;
  uint32_t adler = 1;
  uint32_t crc = 0;
  const char *error = nullptr;
  bool done = false;
};

// A compressor of pieces, one a thread: its deflate state is set up once
// and reset for each piece, which leaves it as a new one would be.
class Compressor {
 public:
  Compressor() = default;
  ~Compressor() {
    if (ready_) deflateEnd(&z_);
  }
  Compressor(const Compressor &) = delete;
  Compressor &operator=(const Compressor &) = delete;

  void compress(Piece &piece) noexcept;

 private:
  // Sets the state up for the first piece; false when there is no memory
  // for it.
  bool prepare() noexcept {
    if (!ready_) ready_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_;
  }

  z_stream z_{};
  bool ready_ = false;
};

// Compresses a piece into its chunk: length (filled in by the writer),
// type, the stream's header for the first, the raw deflate data, which ends
// on a full flush, or for the last piece with the stream's final block.
void Compressor::compress(Piece &piece) noexcept {
  try {
    if (!prepare() || deflateReset(&z_) != Z_OK) {
      piece.error = "out of memory";
      return;
    }
    z_stream &z = z_;
    if (!piece.history.empty() &&
        deflateSetDictionary(&z, piece.history.data(), static_cast<uInt>(piece.history.size())) != Z_OK) {
      piece.error = "the compressor refused its history";
      return;
    }
    const size_t header = 8 + (piece.first ? sizeof kZlibHeader : 0);
    // A flush adds an empty stored block to the bound for Z_FINISH.
    const size_t bound = deflateBound(&z, static_cast<uLong>(piece.used)) + 16;
    if (piece.chunkCapacity < header + bound + 8) {
      piece.chunkCapacity = header + bound + 8;
      piece.chunk.reset(new uint8_t[piece.chunkCapacity]);
    }
    std::copy_n("IDAT", 4, piece.chunk.get() + 4);
    if (piece.first) std::copy_n(kZlibHeader, sizeof kZlibHeader, piece.chunk.get() + 8);
    z.next_in = piece.lines.get();
    z.avail_in = static_cast<uInt>(piece.used);
    z.next_out = piece.chunk.get() + header;
    z.avail_out = static_cast<uInt>(bound);
    const int flushed = deflate(&z, piece.last ? Z_FINISH : Z_FULL_FLUSH);
    if (flushed != (piece.last ? Z_STREAM_END : Z_OK) || z.avail_in != 0 || z.avail_out == 0) {
      piece.error = "the compressor failed";
      return;
    }
    piece.chunkBytes = header + (bound - z.avail_out);
    piece.adler = static_cast<uint32_t>(adler32(1, piece.lines.get(), static_cast<uInt>(piece.used)));
    piece.crc = static_cast<uint32_t>(crc32(0, piece.chunk.get() + 4, static_cast<uInt>(piece.chunkBytes - 4)));
  } catch (const std::bad_alloc &) {
    piece.error = "out of memory";
  }
}

size_t shortestPiece(const PngImageData &data) {
  return static_cast<size_t>(
      std::min<uint64_t>(kShortestPiece, uint64_t{data.lineBytes} * data.height / kPiecesAtLeast));
}

}  // namespace

bool pngInPieces(const PngImageData &data) { return uint64_t{data.lineBytes} * data.height > kLongestPiece; }

struct PngPieceWriter::Shared {
  Shared(std::FILE *stream, const std::string &name, const PngImageData &data, unsigned threads)
      : stream(stream), name(name), data(data), shortest(shortestPiece(data)), threadsWanted(threads) {}

  std::FILE *stream;
  std::string name;
  PngImageData data;
  size_t shortest;  // a piece's shortest length, where its rows change enough
  unsigned threadsWanted;

  std::unique_ptr<Piece> filling;  // the piece that rows go into
  uint32_t piecesStarted = 0;
  uint32_t rowsGiven = 0;     // lines handed out by nextLine()
  uint64_t changedWords = 0;  // in the filling piece's rows after its first
  std::vector<uint8_t> nextHistory;
  uint32_t adler = 1;
  // Handed on, in the file's order: compressed or waiting for a thread.
  std::deque<std::unique_ptr<Piece>> handedOn;
  // Pieces written out, kept for their buffers: memory that has been
  // touched once costs no page faults the next time.
  std::vector<std::unique_ptr<Piece>> written;

  std::mutex lock;
  std::condition_variable work;  // a piece to compress, or stop
  std::condition_variable done;  // a piece compressed
  std::deque<Piece *> waiting;   // under lock
  bool stopping = false;         // under lock
  std::vector<pthread_t> threads;
  Compressor ownCompressor;  // the caller's thread's, where no thread started

  void runThread() noexcept {
    Compressor compressor;
    std::unique_lock<std::mutex> held(lock);
    while (true) {
      work.wait(held, [&] { return stopping || !waiting.empty(); });
      if (stopping) return;
      Piece *piece = waiting.front();
      waiting.pop_front();
      held.unlock();
      compressor.compress(*piece);
      held.lock();
      piece->done = true;
      done.notify_all();
    }
  }

  // Threads start with the first piece handed on; a thread that cannot
  // start leaves its share to the others, or to the caller's thread. Under
  // a tight limit of address space none start: each thread's pieces, its
  // stack and the allocator's heap for it count against it, and one thread
  // needs no more than a piece and its output beyond what libpng's path
  // did.
  void startThreads() {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY && space.rlim_cur < kRoomForThreads) {
      return;
    }
    const uint64_t mostPieces = (uint64_t{data.lineBytes} * data.height + shortest - 1) / shortest;
    const auto count = static_cast<unsigned>(std::min<uint64_t>({threadsWanted, kMostThreads, mostPieces}));
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    threads.reserve(count);
    for (unsigned t = 0; t < count; ++t) {
      pthread_t thread;
      const auto start = [](void *shared) -> void * {
        static_cast<Shared *>(shared)->runThread();
        return nullptr;
      };
      if (::pthread_create(&thread, &attributes, start, this) != 0) break;
      threads.push_back(thread);
    }
    ::pthread_attr_destroy(&attributes);
  }

  void stopThreads() {
    {
      const std::lock_guard<std::mutex> held(lock);
      stopping = true;
    }
    work.notify_all();
    for (const pthread_t thread : threads) ::pthread_join(thread, nullptr);
    threads.clear();
  }

  // The longest a piece can be: whole rows up to the one that crosses
  // kLongestPiece.
  size_t pieceCapacity() const { return kLongestPiece + data.lineBytes; }

  void startPiece() {
    std::unique_ptr<Piece> piece;
    if (written.empty()) {
      piece = std::make_unique<Piece>();
      piece->lines.reset(new uint8_t[pieceCapacity()]);
    } else {
      piece = std::move(written.back());
      written.pop_back();
      piece->used = 0;
      piece->done = false;
    }
    piece->first = piecesStarted == 0;
    piece->last = false;
    piece->history.swap(nextHistory);
    ++piecesStarted;
    changedWords = 0;
    filling = std::move(piece);
  }

  // Counts the 8-byte words of the filling piece's last row that differ
  // from the row above it, until there are enough, and tells whether the
  // piece ends after it.
  bool endsAfterLastRow() {
    const Piece &piece = *filling;
    const size_t line = data.lineBytes;
    if (changedWords < kChangedWords && piece.used >= 2 * line) {
      const uint8_t *row = piece.lines.get() + piece.used - line;
      const uint8_t *above = row - line;
      for (size_t i = 0; i + 8 <= line; i += 8) {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, row + i, 8);
        std::memcpy(&b, above + i, 8);
        changedWords += a != b ? 1 : 0;
      }
    }
    return piece.used >= kLongestPiece || (piece.used >= shortest && changedWords >= kChangedWords);
  }

  void handOn() {
    Piece &piece = *filling;
    if (!piece.last) {
      const size_t kept = std::min(kWindowBytes, piece.used);
      nextHistory.assign(piece.lines.get() + piece.used - kept, piece.lines.get() + piece.used);
    }
    if (piecesStarted == 1) startThreads();
    handedOn.push_back(std::move(filling));
    if (threads.empty()) {
      ownCompressor.compress(piece);
      piece.done = true;
    } else {
      {
        const std::lock_guard<std::mutex> held(lock);
        waiting.push_back(&piece);
      }
      work.notify_one();
    }
    // No more pieces in hand than threads to compress them and one more,
    // so that memory stays bounded however tall the picture.
    const size_t most = threads.size() + 1;
    while (!handedOn.empty() && (handedOn.size() > most || isDone(*handedOn.front()))) writeFront();
  }

  bool isDone(Piece &piece) {
    const std::lock_guard<std::mutex> held(lock);
    return piece.done;
  }

  void writeFront() {
    Piece &piece = *handedOn.front();
    {
      std::unique_lock<std::mutex> held(lock);
      done.wait(held, [&] { return piece.done; });
    }
    if (piece.error != nullptr) throw Failure(name, std::string("cannot write PNG: ") + piece.error);
    adler = static_cast<uint32_t>(adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.used)));
    uint8_t *const chunk = piece.chunk.get();
    uint32_t crc = piece.crc;
    if (piece.last) {
      putWord(chunk + piece.chunkBytes, adler);
      crc = static_cast<uint32_t>(crc32(crc, chunk + piece.chunkBytes, 4));
      piece.chunkBytes += 4;
    }
    putWord(chunk, static_cast<uint32_t>(piece.chunkBytes - 8));
    putWord(chunk + piece.chunkBytes, crc);
    write(chunk, piece.chunkBytes + 4);
    written.push_back(std::move(handedOn.front()));
    handedOn.pop_front();
  }

  void write(const uint8_t *bytes, size_t count) {
    if (std::fwrite(bytes, 1, count, stream) != count || std::ferror(stream)) {
      throw Failure("cannot write " + name + ": " + systemErrorText(errno));
    }
  }
};

PngPieceWriter::PngPieceWriter(std::FILE *stream, const std::string &name, const PngImageData &data, unsigned threads)
    : shared_(std::make_unique<Shared>(stream, name, data, threads)) {}

PngPieceWriter::~PngPieceWriter() { shared_->stopThreads(); }

uint8_t *PngPieceWriter::nextLine() {
  Shared &s = *shared_;
  if (s.rowsGiven == s.data.height) throw Failure(s.name, "cannot write PNG: more rows than the picture has");
  if (s.filling && s.endsAfterLastRow()) s.handOn();
  if (!s.filling) s.startPiece();
  uint8_t *line = s.filling->lines.get() + s.filling->used;
  s.filling->used += s.data.lineBytes;
  ++s.rowsGiven;
  return line;
}

void PngPieceWriter::finish() {
  Shared &s = *shared_;
  if (s.rowsGiven != s.data.height || !s.filling) {
    throw Failure(s.name, "cannot write PNG: fewer rows than the picture has");
  }
  s.filling->last = true;
  s.handOn();
  while (!s.handedOn.empty()) s.writeFront();
  s.stopThreads();
  s.write(kIend, sizeof kIend);
}

}  // namespace gemimg
