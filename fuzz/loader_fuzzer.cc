// SPDX-License-Identifier: MIT
// The loader on arbitrary bytes, with a host whose settings come from the
// input too. The first kOptionBytes of the input are options, the rest is the
// file:
//
//   0-1    readBufferSize, signed 16-bit big-endian (values below 19 included)
//   2      target depth: 0-5 pick 1, 4, 8, 16, 24, 32; others are the byte itself
//   3      bit 0: the BitmapRecord is already set up (flags bit 0)
//          bits 1-2: 0, 1 the host describes the file with fltInfo;
//                    2 the host describes it with the values of bytes 13-23;
//                    3 the host cannot describe it
//          bit 3: the kernel delivers short reads of (byte 9 + 1) bytes
//          bit 4: the kernel fails the loader's krnOpen
//          bits 5-7: orderMode, minus 2
//   4-7    BitmapRecord.width, signed 32-bit big-endian
//   8      the nth krnAlloc fails (0: none)
//   9      short read size, minus 1
//   10-11  rowSink stops at this row index (0xFFFF: never)
//   12     bits 0-2: the value rowSink stops with; bit 7: rowSink scribbles
//          over the whole row buffer
//   13-16  described width, 17-20 described height (signed 32-bit)
//   21     described bits per pixel; 22 format code (0: 52); 23 infoService
//          result (0: 1), signed
//
// After every load the harness checks: every buffer freed and every file
// closed; rows delivered with indices 0, 1, 2, ... below the height, each
// with its flags, and each read in full (so memcheck sees a byte that
// nothing wrote); no callback after fltLoad returned; and a result that the
// load documents (1, 0, -1, -9, -10, -27) or exactly rowSink's stop value.
// When the host describes the file as the probe does, every delivered row
// must also equal what a plain reading of the format, written here apart
// from the module, gives; and the load must succeed exactly when that
// reading finds every row, and end as corrupt exactly where it stops.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kernel.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"

using fuzzkernel::check;

namespace {

constexpr size_t kOptionBytes = 24;
constexpr char kFileName[] = "load.img";
constexpr int32_t kDepths[6] = {1, 4, 8, 16, 24, 32};
constexpr int32_t kStopValues[8] = {0, -3, 2, -1, 1000, RESULT_BAD_FORMAT, -27, INT32_MIN};

int32_t signedByte(uint8_t byte) { return byte < 128 ? byte : byte - 256; }
int32_t int16At(const uint8_t *p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
int32_t int32At(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// The rows of a file as a plain reading of the format gives them, written
// apart from the module: what an honest host must be handed. `complete` is
// false when the records run out or overshoot before the last row; `rows`
// then holds the rows before that.
struct Reference {
  std::vector<std::vector<uint8_t>> rows;
  bool complete = false;
};

// The records of a file, read a byte at a time from an offset.
struct RecordBytes {
  const uint8_t *file;
  size_t size;
  size_t at;

  bool take(uint8_t &byte) {
    if (at >= size) return false;
    byte = file[at++];
    return true;
  }
};

// One line of every plane from the records, and the repeat count that a
// replication record before it gave; false when the records run out or
// overshoot the line.
bool readLine(RecordBytes &records, int32_t patternLength, std::vector<uint8_t> &line, int32_t &repeat) {
  const auto lineBytes = static_cast<int32_t>(line.size());
  auto cell = [&line](int32_t index) -> uint8_t & { return line[static_cast<size_t>(index)]; };
  repeat = 1;
  int32_t pos = 0;
  while (pos < lineBytes) {
    uint8_t opcode, count;
    if (!records.take(opcode)) return false;
    if (opcode == 0x00) {
      if (!records.take(count)) return false;
      if (count == 0) {
        uint8_t marker, times;
        if (!records.take(marker) || !records.take(times)) return false;
        if (marker == 0xFF) repeat = times == 0 ? 1 : times;
        continue;
      }
      if (int64_t{count} * patternLength > lineBytes - pos) return false;
      for (int32_t i = 0; i < patternLength; ++i) {
        if (!records.take(cell(pos + i))) return false;
      }
      for (int32_t copy = 1; copy < count; ++copy) {
        for (int32_t i = 0; i < patternLength; ++i) cell(pos + copy * patternLength + i) = cell(pos + i);
      }
      pos += count * patternLength;
    } else if (opcode == 0x80) {
      if (!records.take(count) || count > lineBytes - pos) return false;
      for (int32_t i = 0; i < count; ++i) {
        if (!records.take(cell(pos + i))) return false;
      }
      pos += count;
    } else {
      const int32_t run = opcode & 0x7F;
      if (run > lineBytes - pos) return false;
      for (int32_t i = 0; i < run; ++i) cell(pos + i) = (opcode & 0x80) != 0 ? 0xFF : 0x00;
      pos += run;
    }
  }
  return true;
}

Reference referenceRows(const uint8_t *file, size_t size, const ImageFileInfo &info) {
  Reference reference;
  if (size < 16 || (info.bitsPerPixel != 1 && info.bitsPerPixel != 4)) return reference;
  RecordBytes records{file, size, file[3] == 8 ? size_t{16} : size_t{18}};
  if (size < records.at) return reference;
  const int32_t patternLength = file[6] << 8 | file[7];
  const int32_t planes = info.bitsPerPixel;
  const int32_t planeRowBytes = (info.width + 7) / 8;
  std::vector<uint8_t> line(static_cast<size_t>(planes * planeRowBytes));
  while (static_cast<int32_t>(reference.rows.size()) < info.height) {
    int32_t repeat = 1;
    if (!readLine(records, patternLength, line, repeat)) return reference;
    std::vector<uint8_t> row = line;
    if (planes == 4) {
      // Plane p is bit p of the pixel; two pixels a byte, the first high.
      row.assign((static_cast<size_t>(info.width) + 1) / 2, 0);
      for (int32_t x = 0; x < info.width; ++x) {
        int value = 0;
        for (int32_t p = 0; p < 4; ++p) {
          if ((line[static_cast<size_t>(p) * planeRowBytes + static_cast<size_t>(x / 8)] >> (7 - x % 8) & 1) != 0)
            value |= 1 << p;
        }
        row[static_cast<size_t>(x) / 2] |= static_cast<uint8_t>(x % 2 == 0 ? value << 4 : value);
      }
    }
    for (int32_t copy = 0; copy < repeat && static_cast<int32_t>(reference.rows.size()) < info.height; ++copy) {
      reference.rows.push_back(row);
    }
  }
  reference.complete = true;
  return reference;
}

struct Host {
  // Settings.
  int infoMode = 0;
  ImageFileInfo hostile{};
  int32_t hostileResult = 1;
  int32_t stopRow = -1;
  int32_t stopValue = 0;
  bool scribble = false;
  int32_t setUpWidth = 0;
  bool setUp = false;
  BitmapRecord *bitmap = nullptr;
  const uint8_t *file = nullptr;
  size_t fileSize = 0;
  // Filled when the host describes the file as the probe does.
  bool checkRows = false;
  Reference reference;
  // What happened.
  int infoCalls = 0;
  bool described = false;
  ImageFileInfo info{};  // what the loader was told
  int32_t nextIndex = 0;
  bool stopped = false;
  bool returned = false;
};

Host *host = nullptr;

constexpr intptr_t kUserData = 0x7E57;
constexpr intptr_t kSinkParam = 0x5EED;

int32_t infoService(const char *fileName, ImageFileInfo *info, intptr_t reserved1, intptr_t reserved2) {
  check(!host->returned, "infoService called after fltLoad returned");
  check(fileName != nullptr && std::strcmp(fileName, kFileName) == 0, "infoService got another name");
  check(reserved1 == 0 && reserved2 == 0, "infoService reserved arguments not 0");
  ++host->infoCalls;
  int32_t result = 1;
  if (host->infoMode <= 1) {
    // A real host describes the file with the probe; its kernel calls are not
    // the loader's, so the injected faults leave them alone.
    fuzzkernel::FaultsSuspended suspended;
    result = imgfilterProbeFile(fltInfo, fileName, info, nullptr, 0, nullptr);
    check(result != RESULT_OPEN_FAILED, "the host could not open the file");
  } else if (host->infoMode == 2) {
    *info = host->hostile;
    result = host->hostileResult;
  } else {
    result = RESULT_BAD_FORMAT;
  }
  host->described = result == 1;
  host->info = *info;
  if (host->infoMode <= 1 && host->described) {
    host->checkRows = true;
    host->reference = referenceRows(host->file, host->fileSize, *info);
  }
  return result;
}

int32_t rowBytesOf(const ImageFileInfo &info) {
  return info.bitsPerPixel == 4 ? (info.width + 1) / 2 : (info.width + 7) / 8;
}

int32_t rowSink(intptr_t userData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index, int32_t lineCount,
                intptr_t sinkParam) {
  check(!host->returned, "rowSink called after fltLoad returned");
  check(!host->stopped, "rowSink called after it stopped the load");
  check(userData == kUserData && sinkParam == kSinkParam, "rowSink values not passed unchanged");
  check(bitmap == host->bitmap, "rowSink got another bitmap");
  check(host->described, "rowSink called without a description");
  const ImageFileInfo &info = host->info;
  check(index == host->nextIndex, "row indices not consecutive from 0");
  check(index < info.height, "a row index at or past the height");
  int32_t expectedFlags = ROW_FLAG_BASE;
  if (index == 0) expectedFlags |= ROW_FLAG_FIRST;
  if (index == info.height - 1) expectedFlags |= ROW_FLAG_LAST;
  check(flags == expectedFlags, "row flags");
  check(lineCount == 1, "line count not 1");
  check(row != nullptr, "a null row");
  const int32_t rowBytes = rowBytesOf(info);
  fuzzkernel::touch(row, static_cast<size_t>(rowBytes));
  if (host->checkRows) {
    check(static_cast<size_t>(index) < host->reference.rows.size(), "a row delivered that the file does not hold");
    check(rowBytes == 0 || std::memcmp(row, host->reference.rows[static_cast<size_t>(index)].data(),
                                       static_cast<size_t>(rowBytes)) == 0,
          "a row differs from a plain reading of the file");
  }
  if (info.bitsPerPixel == 4 && info.width % 2 == 1) {
    check((row[rowBytes - 1] & 0x0F) == 0, "the low half of a last odd pixel is not 0");
  }
  if (host->scribble) {
    // The host may use the whole row buffer: four bytes a pixel of the wider
    // of the two widths, and 16.
    const int64_t bitmapWidth = host->setUp ? host->setUpWidth : info.width;
    const int64_t wider = bitmapWidth > info.width ? bitmapWidth : info.width;
    const size_t rowBufferSize = static_cast<size_t>(wider * 4 + 16);
    // Past 64 KiB only the row and the buffer's last bytes, to keep runs fast;
    // an allocation too small for the buffer still shows at its end.
    const size_t head = rowBufferSize <= 65536 ? rowBufferSize : static_cast<size_t>(rowBytes) + 16;
    std::memset(row, 0xC3, head);
    const size_t tail = rowBufferSize < 64 ? rowBufferSize : 64;
    std::memset(row + rowBufferSize - tail, 0x3C, tail);
  }
  ++host->nextIndex;
  if (index == host->stopRow) {
    host->stopped = true;
    return host->stopValue;
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kOptionBytes) return -1;  // not kept in the corpus
  const uint8_t *options = data;
  fuzzkernel::reset();
  fuzzkernel::putFile(kFileName, data + kOptionBytes, size - kOptionBytes);

  Host state;
  host = &state;
  state.file = data + kOptionBytes;
  state.fileSize = size - kOptionBytes;
  const int32_t readBufferSize = int16At(options);
  const int32_t depth = options[2] < 6 ? kDepths[options[2]] : signedByte(options[2]);
  state.setUp = (options[3] & 1) != 0;
  state.infoMode = options[3] >> 1 & 3;
  if ((options[3] & 8) != 0) fuzzkernel::setReadChunk(options[9] + 1);
  if ((options[3] & 16) != 0) fuzzkernel::failOpenAt(1);
  const int32_t orderMode = (options[3] >> 5) - 2;
  state.setUpWidth = int32At(options + 4);
  fuzzkernel::failAllocAt(options[8]);
  const int32_t stopRow = options[10] << 8 | options[11];
  state.stopRow = stopRow == 0xFFFF ? -1 : stopRow;
  state.stopValue = kStopValues[options[12] & 7];
  state.scribble = (options[12] & 0x80) != 0;
  state.hostile.formatCode = options[22] == 0 ? IMG_FORMAT_CODE : options[22];
  state.hostile.width = int32At(options + 13);
  state.hostile.height = int32At(options + 17);
  state.hostile.bitsPerPixel = signedByte(options[21]);
  state.hostileResult = options[23] == 0 ? 1 : signedByte(options[23]);

  BitmapRecord bitmap{};
  bitmap.width = state.setUpWidth;
  bitmap.height = 1;
  bitmap.bitsPerPixel = depth;
  bitmap.flags = state.setUp ? BITMAP_FLAG_SET_UP : 0;
  bitmap.orderMode = orderMode;
  state.bitmap = &bitmap;
  LoadRequest request{kFileName, &bitmap, &rowSink, kSinkParam, &infoService, readBufferSize, kUserData};
  const int32_t result = fltLoad(&request);
  state.returned = true;

  check(fuzzkernel::liveBuffers() == 0, "a buffer was not freed");
  check(fuzzkernel::openHandles() == 0, "a file was not closed");
  if (state.stopped) {
    check(result == state.stopValue, "rowSink's stop value did not come back unchanged");
  } else {
    check(result == RESULT_OK || result == RESULT_CORRUPT_ROW || result == RESULT_NO_MEMORY ||
              result == RESULT_BAD_FORMAT || result == RESULT_OPEN_FAILED || result == RESULT_BAD_BITS,
          "a result that the load does not document");
  }
  const bool depthSupported = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  if (!depthSupported) {
    check(result == RESULT_BAD_BITS && state.infoCalls == 0, "an unsupported depth was not refused first");
  }
  if (result == RESULT_BAD_BITS && !state.stopped) check(!depthSupported, "a supported depth was refused");
  if (depthSupported) check(state.infoCalls == 1, "infoService not called exactly once");
  if (!state.described) {
    check(result == RESULT_BAD_FORMAT || result == RESULT_BAD_BITS, "an undescribed file not refused");
    check(fuzzkernel::openCount() == 0, "a file opened without a description");
  }
  if (state.checkRows && !state.stopped) {
    const size_t held = state.reference.rows.size();
    if (result == RESULT_OK) check(state.reference.complete, "a file with missing or overshooting records loaded");
    if (result == RESULT_CORRUPT_ROW && (options[3] & 8) == 0) {
      check(!state.reference.complete && static_cast<size_t>(state.nextIndex) == held,
            "a load ended as corrupt where a plain reading of the file does not");
    }
  }
  if (result == RESULT_OK) {
    check(state.nextIndex == state.info.height, "success without every row");
    check(bitmap.rowOrder == ROW_ORDER_TOP_DOWN, "row order not 0");
    check(bitmap.orderMode == (orderMode == 0 || orderMode == 1 ? orderMode : 1), "order mode");
    const int32_t colours = state.info.bitsPerPixel == 4 ? 16 : 2;
    check(bitmap.colorCount == colours, "colour count");
    check(fuzzkernel::palettes().size() == 1 &&
              fuzzkernel::palettes()[0].size() == size_t{4} * static_cast<size_t>(colours),
          "not one palette of the file's colours");
  } else if (result == RESULT_CORRUPT_ROW && !state.stopped) {
    check(state.nextIndex < state.info.height, "a corrupt row after the last row");
  }
  return 0;
}
