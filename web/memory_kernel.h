// SPDX-License-Identifier: MIT
// The page's kernel: the krn services over files held in memory. The page
// puts the dropped file's bytes in under a name before a load, and takes
// the bytes that a save wrote out afterwards; the module sees only krnOpen,
// krnRead and the rest, as it does with a kernel over real files.
#ifndef WEB_MEMORY_KERNEL_H
#define WEB_MEMORY_KERNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"

namespace web {

// Replaces (or creates) the file `name` with `size` bytes, zero, and
// returns them for the caller to fill; valid as fileBytes' are.
uint8_t *makeFile(const std::string &name, size_t size);
// The bytes of `name`, or null when there is no such file. Valid until the
// file is next written, replaced or removed.
const std::vector<uint8_t> *fileBytes(const std::string &name);
void removeFile(const std::string &name);

// Registers `name` as a splice of the file `source` (support/splice_piece.h,
// as the reference kernel's krnRegisterSplice): `source` with its bytes
// [offset, offset + replacedCount) replaced by `bytes`. Reads find them
// there; a handle that writes (only when bytes.size() == replacedCount)
// puts them into `source` in place of those written there. Until
// removeSplice, or a handle's close for one already open.
void makeSplice(const std::string &name, const std::string &source, size_t offset, size_t replacedCount,
                const std::vector<uint8_t> &bytes);
void removeSplice(const std::string &name);

// A palette from krnCreatePalette: its entries, 4 bytes each (blue, green,
// red, 0), and their count. The page releases it after the load.
struct Palette {
  std::vector<uint8_t> entries;
  int32_t count = 0;
};
void releasePalette(PaletteHandle palette);

// Blocks from krnAlloc not yet freed and handles not yet closed: both are 0
// after every operation of a module that releases what it takes.
int32_t liveBlocks();
int32_t openHandles();

}  // namespace web

#endif
