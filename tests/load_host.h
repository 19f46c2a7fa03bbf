// SPDX-License-Identifier: MIT
// A recording imaging host for load tests: describes files through the
// module's own probe, keeps every delivered row, and can stop or scribble.
#ifndef TESTS_LOAD_HOST_H
#define TESTS_LOAD_HOST_H

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imgfilter/kernel.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"

namespace loadhost {

struct DeliveredRow {
  int32_t index;
  int32_t flags;
  int32_t lineCount;
  std::vector<uint8_t> bytes;
};

struct Host {
  std::vector<DeliveredRow> rows;
  int infoCalls = 0;
  int32_t rowBytes = 0;    // bytes of each delivered row to keep
  int32_t stopAtRow = -1;  // row index whose sink call returns stopValue
  int32_t stopValue = 0;
  bool scribble = false;  // overwrite the whole row buffer after each row
  int32_t scribbleBytes = 0;
  // Replaces the description from the probe, when set.
  std::function<int32_t(const char *, ImageFileInfo *)> describe;
  bool calledAfterReturn = false;
  bool returned = false;
  // The probe that describes files: the module's fltInfo.
  decltype(&fltInfo) probe = nullptr;
};

inline Host *&current() {
  static Host *host = nullptr;
  return host;
}

inline int32_t infoService(const char *fileName, ImageFileInfo *info, intptr_t, intptr_t) {
  Host &host = *current();
  if (host.returned) host.calledAfterReturn = true;
  ++host.infoCalls;
  return host.describe ? host.describe(fileName, info)
                       : imgfilterProbeFile(host.probe, fileName, info, nullptr, 0, nullptr);
}

inline int32_t rowSink(intptr_t userData, BitmapRecord *, uint8_t *row, int32_t flags, int32_t index, int32_t lineCount,
                       intptr_t param) {
  Host &host = *current();
  if (host.returned) host.calledAfterReturn = true;
  if (userData != 0x1234 || param != 0x5678) return -1000;  // the values must arrive unchanged
  host.rows.push_back({index, flags, lineCount, std::vector<uint8_t>(row, row + host.rowBytes)});
  if (host.scribble) std::memset(row, 0x5A, static_cast<size_t>(host.scribbleBytes));
  return index == host.stopAtRow ? host.stopValue : 1;
}

// Loads fileName into bitmap through the entry point `load`.
inline int32_t load(decltype(&fltLoad) entry, Host &host, const char *fileName, BitmapRecord &bitmap,
                    int32_t readBufferSize = 4096) {
  current() = &host;
  host.returned = false;
  LoadRequest request{fileName, &bitmap, &rowSink, 0x5678, &infoService, readBufferSize, 0x1234};
  const int32_t result = entry(&request);
  host.returned = true;
  return result;
}

}  // namespace loadhost

#endif
