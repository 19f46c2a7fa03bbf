// SPDX-License-Identifier: MIT
// Requests that the module must refuse with RESULT_BAD_REQUEST before it
// calls anything: each well-formed request with one pointer taken away. Run
// against the linked entry points and against the loaded module alike.
#ifndef TESTS_BAD_REQUESTS_H
#define TESTS_BAD_REQUESTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imgfilter/records.h"
#include "tests/test_kernel.h"

namespace badrequests {

struct EntryPoints {
  decltype(&fltInfo) info;
  decltype(&fltLoad) load;
  decltype(&fltSave) save;
};

// Every callback counts itself here; a refused request leaves it at 0.
inline int &callbackCalls() {
  static int calls = 0;
  return calls;
}

inline int32_t infoService(const char *, ImageFileInfo *, intptr_t, intptr_t) { return ++callbackCalls(), 1; }
inline int32_t rowSink(intptr_t, BitmapRecord *, uint8_t *, int32_t, int32_t, int32_t, intptr_t) {
  return ++callbackCalls(), 1;
}
inline int32_t prepareConvert(BitmapRecord *, ConvertContext *, int32_t, int32_t *, uint8_t **, int32_t, intptr_t,
                              intptr_t, ColorRecord **) {
  return ++callbackCalls(), 0;
}
inline int32_t fetchRow(BitmapRecord *, ConvertContext, uint8_t *, int32_t, int32_t, int32_t, intptr_t, intptr_t,
                        ColorRecord *) {
  return ++callbackCalls(), 1;
}
inline int32_t finishConvert(BitmapRecord *, ConvertContext *, int32_t *, uint8_t **, ColorRecord **) {
  return ++callbackCalls(), 1;
}

template <typename Request>
struct Case {
  const char *missing;
  std::function<void(Request &)> breakIt;  // unset: the request pointer itself is null
};

// Runs entry over a good request broken by each case in turn.
template <typename Request, typename Entry>
void expectRefused(Entry entry, const Request &good, std::initializer_list<Case<Request>> cases) {
  for (const Case<Request> &each : cases) {
    SCOPED_TRACE(each.missing);
    testkernel::reset();
    callbackCalls() = 0;
    Request request = good;
    if (each.breakIt) each.breakIt(request);
    EXPECT_EQ(entry(each.breakIt ? &request : nullptr), RESULT_BAD_REQUEST);
    EXPECT_EQ(testkernel::callCount(), 0);
    EXPECT_EQ(callbackCalls(), 0);
  }
}

inline void expectAllRefused(const EntryPoints &entries) {
  static ImageFileInfo description{};
  static BitmapRecord bitmap{};
  bitmap.bitsPerPixel = 1;

  const ProbeRequest probe{nullptr, 0, &description};
  expectRefused(entries.info, probe, {{"request", {}}, {"info", [](ProbeRequest &r) { r.info = nullptr; }}});

  const LoadRequest load{"in.img", &bitmap, rowSink, 0, infoService, 4096, 0};
  expectRefused(entries.load, load,
                {{"request", {}},
                 {"fileName", [](LoadRequest &r) { r.fileName = nullptr; }},
                 {"bitmap", [](LoadRequest &r) { r.bitmap = nullptr; }},
                 {"rowSink", [](LoadRequest &r) { r.rowSink = nullptr; }},
                 {"infoService", [](LoadRequest &r) { r.infoService = nullptr; }}});

  const SaveRequest save{"out.img", &bitmap, 1, 0, 0, 0, prepareConvert, finishConvert, fetchRow};
  expectRefused(entries.save, save,
                {{"request", {}},
                 {"fileName", [](SaveRequest &r) { r.fileName = nullptr; }},
                 {"bitmap", [](SaveRequest &r) { r.bitmap = nullptr; }},
                 {"prepareConvert", [](SaveRequest &r) { r.prepareConvert = nullptr; }},
                 {"fetchRow", [](SaveRequest &r) { r.fetchRow = nullptr; }},
                 {"finishConvert", [](SaveRequest &r) { r.finishConvert = nullptr; }}});

  // The same requests whole are not refused: the check takes nothing away
  // from a well-formed request.
  testkernel::reset();
  EXPECT_NE(entries.load(const_cast<LoadRequest *>(&load)), RESULT_BAD_REQUEST);
  SaveRequest wholeSave = save;
  EXPECT_EQ(entries.save(&wholeSave), 0);  // prepareConvert's own 0
}

}  // namespace badrequests

#endif
