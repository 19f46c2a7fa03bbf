// SPDX-License-Identifier: MIT
// Every kernel call of a load and of a save failed in turn: call 1, call 2,
// ... up to the last call that the operation makes without a fault. Each run
// must end with the result that the failed service documents (or, for a
// service whose result the codec does not rely on, exactly the clean
// outcome), with no live buffer and no open handle, with finishConvert
// exactly once after prepareConvert, and with no host callback after the
// operation returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "imgfilter/records.h"
#include "tests/img_files.h"
#include "tests/load_host.h"
#include "tests/random_rows.h"
#include "tests/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkernel::Fault;
using testkernel::Service;

constexpr const char *kFileName = "sweep.img";

// What an unfaulted run did: its result, rows or file, and its kernel calls.
struct LoadRun {
  int32_t result = 0;
  std::vector<loadhost::DeliveredRow> rows;
  std::vector<Service> services;
  int hostCallsFrom = 0, hostCallsTo = 0;  // the infoService's own kernel calls, [from, to)
  bool calledAfterReturn = false;
};

LoadRun runLoad(const Bytes &file, int32_t rowBytes, int32_t readBufferSize, const Fault *fault) {
  testkernel::reset();
  testkernel::putFile(kFileName, file);
  if (fault != nullptr) testkernel::injectFault(*fault);
  LoadRun run;
  loadhost::Host host;
  host.probe = &fltInfo;
  host.rowBytes = rowBytes;
  // The host describes the file with the probe through the same kernel, so
  // its calls are swept too; they are told apart by when they happen.
  host.describe = [&run](const char *name, ImageFileInfo *info) {
    run.hostCallsFrom = testkernel::callCount() + 1;
    const int32_t described = imgfilterProbeFile(&fltInfo, name, info, nullptr, 0, nullptr);
    run.hostCallsTo = testkernel::callCount() + 1;
    return described;
  };
  BitmapRecord bitmap{};
  bitmap.bitsPerPixel = 8;
  run.result = loadhost::load(&fltLoad, host, kFileName, bitmap, readBufferSize);
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
  run.rows = host.rows;
  run.services = testkernel::serviceSequence();
  run.calledAfterReturn = host.calledAfterReturn;
  return run;
}

bool sameRows(const std::vector<loadhost::DeliveredRow> &a, const std::vector<loadhost::DeliveredRow> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || a[i].flags != b[i].flags || a[i].bytes != b[i].bytes) return false;
  }
  return true;
}

struct LoadPicture {
  const char *name;
  Bytes file;
  int32_t rowBytes;
  int32_t readBufferSize;
};

Bytes randomLiteralFile(int32_t width, int32_t height, std::mt19937 &random) {
  Bytes file = imgfiles::header(width, height);
  for (const Bytes &row : randomrows::rows(width, height, random)) {
    for (size_t at = 0; at < row.size(); at += 100) {
      const size_t count = std::min<size_t>(100, row.size() - at);
      file.push_back(0x80);
      file.push_back(static_cast<uint8_t>(count));
      file.insert(file.end(), row.begin() + static_cast<long>(at), row.begin() + static_cast<long>(at + count));
    }
  }
  return file;
}

std::vector<LoadPicture> loadPictures() {
  std::mt19937 random(6);
  using imgfiles::file;
  using imgfiles::header;
  return {
      {"one plane, replicated, 20-byte reads",
       file(header(16, 4), {0x00, 0x00, 0xFF, 0x03, 0x82, 0x80, 0x02, 0x0F, 0xF0}), 2, 20},
      {"four planes, width 13",
       file(header(13, 2, 4), {0x00, 0x00, 0xFF, 0x02, 0x82, 0x80, 0x02, 0xA5, 0xC3, 0x02, 0x80, 0x02, 0x0F, 0x08}), 7,
       4096},
      {"64 x 40 literals, 19-byte reads", randomLiteralFile(64, 40, random), 8, 19},
  };
}

// The result a load must give when call `nth` (from 1) of the clean run fails.
// Calls whose result the loader does not use leave the outcome as it was;
// a failed refill may come after the last byte was taken, and then too.
void expectLoadOutcome(const LoadRun &clean, const LoadRun &faulted, int nth) {
  const Service service = clean.services[static_cast<size_t>(nth - 1)];
  const bool hostCall = nth >= clean.hostCallsFrom && nth < clean.hostCallsTo;
  SCOPED_TRACE(std::string("failed call ") + std::to_string(nth) + ": " + testkernel::serviceName(service) +
               (hostCall ? " (the host's)" : ""));
  EXPECT_FALSE(faulted.calledAfterReturn);
  const bool cleanOutcome = faulted.result == clean.result && sameRows(faulted.rows, clean.rows);
  if (hostCall) {
    // The host cannot describe the file; a failed seek or close does not stop the probe.
    if (service == Service::Open || service == Service::Read) {
      EXPECT_EQ(faulted.result, RESULT_BAD_FORMAT);
      EXPECT_TRUE(faulted.rows.empty());
    } else {
      EXPECT_TRUE(cleanOutcome);
    }
    return;
  }
  switch (service) {
    case Service::Open: EXPECT_EQ(faulted.result, RESULT_OPEN_FAILED); break;
    case Service::Alloc: EXPECT_EQ(faulted.result, RESULT_NO_MEMORY); break;
    case Service::Read: {
      const bool firstRead = nth == 1 + static_cast<int>(std::find(clean.services.begin() + clean.hostCallsTo - 1,
                                                                   clean.services.end(), Service::Read) -
                                                         clean.services.begin());
      if (firstRead) {
        EXPECT_EQ(faulted.result, RESULT_BAD_FORMAT);
      } else if (faulted.result != RESULT_OK) {
        EXPECT_EQ(faulted.result, RESULT_CORRUPT_ROW);
        EXPECT_LT(faulted.rows.size(), clean.rows.size());
      } else {
        EXPECT_TRUE(cleanOutcome);
      }
      break;
    }
    default: EXPECT_TRUE(cleanOutcome);
  }
  if (faulted.result != RESULT_OK) {
    // Rows before the failure are the clean run's first rows.
    ASSERT_LE(faulted.rows.size(), clean.rows.size());
    for (size_t i = 0; i < faulted.rows.size(); ++i) EXPECT_EQ(faulted.rows[i].bytes, clean.rows[i].bytes);
  }
}

TEST(FaultSweepTest, EveryKernelCallOfALoadFailedInTurn) {
  for (const LoadPicture &picture : loadPictures()) {
    SCOPED_TRACE(picture.name);
    const LoadRun clean = runLoad(picture.file, picture.rowBytes, picture.readBufferSize, nullptr);
    ASSERT_EQ(clean.result, RESULT_OK);
    ASSERT_GT(clean.hostCallsTo, clean.hostCallsFrom);
    const int calls = static_cast<int>(clean.services.size());
    for (int nth = 1; nth <= calls; ++nth) {
      const Fault fault{Service::Any, nth, -1};
      const LoadRun faulted = runLoad(picture.file, picture.rowBytes, picture.readBufferSize, &fault);
      expectLoadOutcome(clean, faulted, nth);
    }
  }
}

// A host that hands out the rows of a table and records its callbacks.
struct SaveHost {
  std::vector<Bytes> rows;
  Bytes rowBuffer;
  uint8_t colorRecord[16] = {};
  int prepareCalls = 0, finishCalls = 0;
  int kernelCallsAtFinish = -1;
  bool returned = false, calledAfterReturn = false, calledAfterFinish = false;
};

SaveHost *saveHost = nullptr;
int contextToken;

int32_t prepareConvert(BitmapRecord *, ConvertContext *context, int32_t, int32_t *, uint8_t **rowBuffer, int32_t,
                       intptr_t, intptr_t, ColorRecord **colorRecord) {
  if (saveHost->returned) saveHost->calledAfterReturn = true;
  ++saveHost->prepareCalls;
  *context = &contextToken;
  *rowBuffer = saveHost->rowBuffer.data();
  *colorRecord = reinterpret_cast<ColorRecord *>(saveHost->colorRecord);
  return 1;
}

int32_t fetchRow(BitmapRecord *, ConvertContext, uint8_t *rowBuffer, int32_t index, int32_t, int32_t, intptr_t,
                 intptr_t, ColorRecord *) {
  if (saveHost->returned) saveHost->calledAfterReturn = true;
  if (saveHost->finishCalls > 0) saveHost->calledAfterFinish = true;
  const Bytes &row = saveHost->rows.at(static_cast<size_t>(index));
  std::copy(row.begin(), row.end(), rowBuffer);
  return 1;
}

int32_t finishConvert(BitmapRecord *, ConvertContext *, int32_t *, uint8_t **, ColorRecord **) {
  if (saveHost->returned) saveHost->calledAfterReturn = true;
  ++saveHost->finishCalls;
  saveHost->kernelCallsAtFinish = testkernel::callCount();
  return 1;
}

struct SaveRun {
  int32_t result = 0;
  Bytes file;
  std::vector<Service> services;
};

SaveRun runSave(const std::vector<Bytes> &rows, int32_t width, const Fault *fault) {
  testkernel::reset();
  if (fault != nullptr) testkernel::injectFault(*fault);
  SaveHost host;
  saveHost = &host;
  host.rows = rows;
  host.rowBuffer.assign((static_cast<size_t>(width) + 7) / 8 + 1, 0);
  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = static_cast<int32_t>(rows.size());
  bitmap.bitsPerPixel = 1;
  SaveRequest request{kFileName, &bitmap, 1, 0, 0, 0, &prepareConvert, &finishConvert, &fetchRow};
  SaveRun run;
  run.result = fltSave(&request);
  host.returned = true;
  EXPECT_EQ(testkernel::liveBuffers(), 0);
  EXPECT_EQ(testkernel::openHandles(), 0);
  EXPECT_EQ(host.prepareCalls, 1);
  EXPECT_EQ(host.finishCalls, 1);
  EXPECT_EQ(host.kernelCallsAtFinish, testkernel::callCount()) << "finishConvert not last";
  EXPECT_FALSE(host.calledAfterFinish);
  EXPECT_FALSE(host.calledAfterReturn);
  run.file = testkernel::fileBytes(kFileName);
  run.services = testkernel::serviceSequence();
  return run;
}

TEST(FaultSweepTest, EveryKernelCallOfASaveFailedInTurn) {
  std::mt19937 random(66);
  struct SavePicture {
    const char *name;
    int32_t width;
    std::vector<Bytes> rows;
  };
  const std::vector<SavePicture> pictures = {
      {"16 x 2", 16, {{0x0F, 0xF0}, {0x00, 0xFF}}},
      {"height 0", 40, {}},
      {"2000 x 150, several blocks", 2000, randomrows::rows(2000, 150, random)},
  };
  for (const SavePicture &picture : pictures) {
    SCOPED_TRACE(picture.name);
    const SaveRun clean = runSave(picture.rows, picture.width, nullptr);
    ASSERT_EQ(clean.result, RESULT_OK);
    const int calls = static_cast<int>(clean.services.size());
    for (int nth = 1; nth <= calls; ++nth) {
      const Service service = clean.services[static_cast<size_t>(nth - 1)];
      SCOPED_TRACE(std::string("failed call ") + std::to_string(nth) + ": " + testkernel::serviceName(service));
      const Fault fault{Service::Any, nth, -1};
      const SaveRun faulted = runSave(picture.rows, picture.width, &fault);
      switch (service) {
        case Service::Open: EXPECT_EQ(faulted.result, RESULT_CREATE_FAILED); break;
        case Service::Alloc: EXPECT_EQ(faulted.result, RESULT_NO_MEMORY); break;
        case Service::Write: EXPECT_EQ(faulted.result, RESULT_WRITE_FAILED); break;
        default:
          // The saver does not rely on what a close or a free reports.
          EXPECT_EQ(faulted.result, RESULT_OK);
          EXPECT_EQ(faulted.file, clean.file);
      }
    }
  }
}

// Rows in which no byte equals the one before: the encoder codes them as
// literal runs alone, so every block boundary of the file falls somewhere in
// a literal record.
std::vector<Bytes> literalRows(size_t rowBytes, int32_t height, std::mt19937 &random) {
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < height; ++y) {
    Bytes row;
    while (row.size() < rowBytes) {
      const auto byte = static_cast<uint8_t>(random());
      if (row.empty() || byte != row.back()) row.push_back(byte);
    }
    rows.push_back(row);
  }
  return rows;
}

// Whether offset lies within the bytes of a literal record (not on its
// opcode or count) in a file of literal records alone. Fails the test when
// the file holds another kind of record.
bool insideLiteralBytes(const Bytes &file, size_t offset) {
  size_t at = 16;
  while (at < file.size()) {
    if (file[at] != 0x80 || at + 1 >= file.size()) {
      ADD_FAILURE() << "not a literal record at " << at;
      return false;
    }
    const size_t count = file[at + 1];
    if (offset >= at + 2 && offset < at + 2 + count) return true;
    if (offset < at + 2) return false;
    at += 2 + count;
  }
  return false;
}

TEST(FaultSweepTest, AFailedFullBlockWriteInsideALiteralRunNeverLooksComplete) {
  std::mt19937 random(2026);
  constexpr int32_t kWidth = 8000;
  const std::vector<Bytes> rows = literalRows(kWidth / 8, 120, random);
  const SaveRun clean = runSave(rows, kWidth, nullptr);
  ASSERT_EQ(clean.result, RESULT_OK);
  const size_t fullBlocks = clean.file.size() / 32768;
  ASSERT_GE(fullBlocks, 3u) << "the picture must span several full blocks";

  for (size_t block = 1; block <= fullBlocks; ++block) {
    ASSERT_TRUE(insideLiteralBytes(clean.file, block * 32768)) << "block " << block;
    // Refused outright, cut short by one byte, and nothing written at all.
    for (int32_t reported : {-1, 32767, 0}) {
      SCOPED_TRACE("block write " + std::to_string(block) + " reports " + std::to_string(reported));
      const Fault fault{Service::Write, static_cast<int>(block), reported};
      const SaveRun faulted = runSave(rows, kWidth, &fault);
      EXPECT_EQ(faulted.result, RESULT_WRITE_FAILED);
      // The save stopped at that write: the blocks before it, and what the
      // failed write took, are all the file holds.
      EXPECT_EQ(std::count(faulted.services.begin(), faulted.services.end(), Service::Write), static_cast<long>(block));
      const size_t expectedSize = (block - 1) * 32768 + static_cast<size_t>(reported > 0 ? reported : 0);
      ASSERT_EQ(faulted.file.size(), expectedSize);
      EXPECT_TRUE(std::equal(faulted.file.begin(), faulted.file.end(), clean.file.begin()));
      // Read back, the cut file is never taken for a whole picture.
      if (faulted.file.size() >= 16) {
        const LoadRun loaded = runLoad(faulted.file, kWidth / 8, 4096, nullptr);
        EXPECT_NE(loaded.result, RESULT_OK);
        EXPECT_LT(loaded.rows.size(), rows.size());
      }
    }
  }
}

}  // namespace
