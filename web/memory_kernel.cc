// SPDX-License-Identifier: MIT
#include "web/memory_kernel.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "kernel/memory_files.h"
#include "support/splice_piece.h"

namespace web {
namespace {

// The page runs the module on one thread (its worker), so the kernel's
// state needs no lock. A file's bytes are the user's: memory that held them
// is cleared before it goes back to the allocator, so that a file removed
// (a failed save, above all) leaves nothing of itself behind in the
// module's memory.
memoryfiles::FileTable &files() {
  static memoryfiles::FileTable table(/*wipe=*/true);
  return table;
}
// Blocks out on loan: krnAlloc adds one for each block it hands out, krnFree takes one off for
// each that is not null, and liveBlocks reports the difference.
int32_t blocks = 0;

// The source is held by name and looked up when the splice is opened. shape.count equals
// bytes.size(), which the pointer arithmetic on bytes below relies on.
struct Splice {
  std::string source;
  SpliceShape shape{};
  std::vector<uint8_t> bytes;
};
std::map<std::string, Splice> &splices() {
  static std::map<std::string, Splice> table;
  return table;
}

// A handle on a splice: the source's own handle, whose number it takes, and
// its place in the spliced file.
struct SplicedHandle {
  Splice splice;
  uint64_t position = 0;
};
// Keyed by the source's handle number. krnOpen adds an entry and krnClose erases it, so a handle
// without one is a plain file's.
std::map<int32_t, SplicedHandle> &splicedHandles() {
  static std::map<int32_t, SplicedHandle> table;
  return table;
}

// Null means a plain file, and callers then pass the call straight to files(). The pointer holds
// until the handle's entry is erased.
SplicedHandle *splicedHandle(int32_t handle) {
  const auto found = splicedHandles().find(handle);
  return found == splicedHandles().end() ? nullptr : &found->second;
}

// Moves the source handle to position; false when it cannot be there.
bool placeSource(int32_t handle, uint64_t position) {
  // The range check comes first because a larger position would not survive the cast to int32_t.
  return position <= INT32_MAX && files().seek(handle, static_cast<int32_t>(position), KRN_SEEK_SET) >= 0;
}

// Goes piece by piece, each wholly inside the splice or wholly in the source. With offset 100, 4
// bytes replaced and 10 put in, 20 bytes read from position 95 come as 5 from the source at 95, 10
// from the splice, then 5 from the source at 104.
int32_t readSpliced(int32_t handle, SplicedHandle &on, uint8_t *buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const SplicePiece piece = splicePieceAt(on.splice.shape, on.position, static_cast<uint64_t>(count - done));
    const auto length = static_cast<int32_t>(piece.length);
    if (piece.spliced != 0) {
      std::memcpy(buffer + done, on.splice.bytes.data() + (on.position - on.splice.shape.offset), piece.length);
      on.position += piece.length;
      done += length;
      continue;
    }
    // A failure after some bytes were read returns those bytes; -1 is only for a read that got
    // nothing.
    if (!placeSource(handle, piece.sourcePosition)) return done > 0 ? done : -1;
    const int32_t got = files().read(handle, buffer + done, length);
    if (got < 0) return done > 0 ? done : -1;
    on.position += static_cast<uint64_t>(got);
    done += got;
    // The source gave less than asked, so the caller gets a short count, as from a plain file.
    if (got < length) break;
  }
  return done;
}

// krnOpen lets a splice be written only when both counts are equal, so a position in the spliced
// file is the same position in the source. With 4 bytes spliced at 100, writing 10 from position
// 98 puts down 2 of the caller's, the splice's 4, then 4 of the caller's, and returns 10.
int32_t writeSpliced(int32_t handle, SplicedHandle &on, const uint8_t *buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const SplicePiece piece = splicePieceAt(on.splice.shape, on.position, static_cast<uint64_t>(count - done));
    const auto length = static_cast<int32_t>(piece.length);
    const uint8_t *bytes =
        piece.spliced != 0 ? on.splice.bytes.data() + (on.position - on.splice.shape.offset) : buffer + done;
    // Unlike a read, a failure here gives -1 even when earlier pieces have already gone into the
    // source.
    if (!placeSource(handle, on.position) || files().write(handle, bytes, length) != length) return -1;
    on.position += piece.length;
    done += length;
  }
  return done;
}

}  // namespace

uint8_t *makeFile(const std::string &name, size_t size) {
  std::vector<uint8_t> &bytes = files().file(name);
  // Clear the old contents before assign, which may move to a larger buffer and give the old one
  // back uncleared.
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  bytes.assign(size, 0);
  return bytes.data();
}

const std::vector<uint8_t> *fileBytes(const std::string &name) { return files().find(name); }

void removeFile(const std::string &name) { files().remove(name); }

void makeSplice(const std::string &name, const std::string &source, size_t offset, size_t replacedCount,
                const std::vector<uint8_t> &bytes) {
  // Copies the bytes and replaces a splice already registered under this name. Handles already
  // open keep their own copy.
  splices()[name] = Splice{source, {offset, replacedCount, bytes.size()}, bytes};
}

void removeSplice(const std::string &name) { splices().erase(name); }

void releasePalette(PaletteHandle palette) { delete static_cast<Palette *>(palette); }

int32_t liveBlocks() { return blocks; }
int32_t openHandles() { return static_cast<int32_t>(files().openHandles()); }

}  // namespace web

using web::files;

extern "C" {

int32_t krnOpen(const char *fileName, int32_t flags, int32_t /*permission*/) {
  // A null name skips the lookup, since std::string cannot be built from null, and goes on to
  // files().open.
  const auto splice = fileName != nullptr ? web::splices().find(fileName) : web::splices().end();
  if (splice == web::splices().end()) return files().open(fileName, flags);
  const bool writes = (flags & (KRN_OPEN_READ_WRITE | KRN_OPEN_CREATE | KRN_OPEN_TRUNCATE)) != 0;
  // With unequal counts, positions after the splice differ from the source's, which writeSpliced
  // cannot handle.
  if (writes && splice->second.shape.count != splice->second.shape.replacedCount) return -1;
  const int32_t handle = files().open(splice->second.source.c_str(), flags);
  if (handle >= 0) web::splicedHandles()[handle] = web::SplicedHandle{splice->second, 0};
  return handle;
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  web::SplicedHandle *spliced = web::splicedHandle(handle);
  if (spliced == nullptr) return files().seek(handle, offset, origin);
  const memoryfiles::FileTable::OpenFile *file = files().openFile(handle);
  int64_t base = 0;
  if (origin == KRN_SEEK_CURRENT) base = static_cast<int64_t>(spliced->position);
  // The end is that of the spliced file, not the source: a source of 1000 bytes with 4 replaced by
  // 10 ends at 1006.
  if (origin == KRN_SEEK_END) base = static_cast<int64_t>(splicedSize(spliced->splice.shape, file->bytes->size()));
  if (origin != KRN_SEEK_SET && origin != KRN_SEEK_CURRENT && origin != KRN_SEEK_END) return -1;
  // Added in 64 bits so that a sum past INT32_MAX is refused instead of overflowing; a refused
  // seek leaves the position as it was.
  const int64_t position = base + offset;
  if (position < 0 || position > INT32_MAX) return -1;
  spliced->position = static_cast<uint64_t>(position);
  return static_cast<int32_t>(position);
}

int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  web::SplicedHandle *spliced = web::splicedHandle(handle);
  if (spliced == nullptr) return files().read(handle, buffer, count);
  if (count < 0 || (buffer == nullptr && count > 0)) return -1;
  return web::readSpliced(handle, *spliced, static_cast<uint8_t *>(buffer), count);
}

// Only a handle opened for writing writes.
int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  const memoryfiles::FileTable::OpenFile *file = files().openFile(handle);
  if (file == nullptr || (file->flags & KRN_OPEN_READ_WRITE) == 0) return -1;
  web::SplicedHandle *spliced = web::splicedHandle(handle);
  if (spliced == nullptr) return files().write(handle, buffer, count);
  if (count < 0 || (buffer == nullptr && count > 0)) return -1;
  return web::writeSpliced(handle, *spliced, static_cast<const uint8_t *>(buffer), count);
}

int32_t krnClose(int32_t handle) {
  // Forget the splice along with the handle, or a plain file later given the same number would be
  // read as spliced.
  web::splicedHandles().erase(handle);
  return files().close(handle);
}

void *krnAlloc(int32_t size) {
  const int64_t bytes = memoryfiles::blockBytes(size);
  if (bytes < 0) return nullptr;
  void *block = std::malloc(static_cast<size_t>(bytes));
  if (block != nullptr) ++web::blocks;
  return block;
}

// Clears the whole usable size, which may exceed what was asked for, so no record of the block's
// length is needed.
void krnFree(void *block) {
  if (block == nullptr) return;
  --web::blocks;
  // The module's blocks hold the file's bytes on their way in or out.
  std::memset(block, 0, malloc_usable_size(block));
  std::free(block);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  return memoryfiles::initBitmap(bitmap, width, height, bitsPerPixel);
}

// Copies 4 bytes an entry, so 256 entries take 1024. The caller owns the result and gives it back
// through releasePalette.
PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  if (count < 0 || (count > 0 && entries == nullptr)) return nullptr;
  auto palette = std::make_unique<web::Palette>();
  palette->entries.assign(entries, entries + static_cast<size_t>(count) * 4);
  palette->count = count;
  return palette.release();
}

}  // extern "C"
