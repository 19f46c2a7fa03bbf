// SPDX-License-Identifier: MIT
// The exported operations: each takes the host's request, refuses one that
// the codec could not even start on, and hands the rest to the codec stage
// that does the work. No exception or C++ type crosses here.
#include "img/header.h"
#include "img/loader.h"
#include "img/saver.h"
#include "imgfilter/records.h"

namespace {

// A request is usable when every pointer that the operation follows
// unconditionally is set. One that is not is refused before any callback or
// kernel call: a null pointer would otherwise be followed inside the host's
// process, where a crash is the host's, not a result it can report.
bool isUsable(const ProbeRequest *request) { return request != nullptr && request->info != nullptr; }

bool isUsable(const LoadRequest *request) {
  return request != nullptr && request->fileName != nullptr && request->bitmap != nullptr &&
         request->infoService != nullptr && request->rowSink != nullptr;
}

bool isUsable(const SaveRequest *request) {
  return request != nullptr && request->fileName != nullptr && request->bitmap != nullptr &&
         request->prepareConvert != nullptr && request->fetchRow != nullptr && request->finishConvert != nullptr;
}

}  // namespace

extern "C" IMGFILTER_EXPORT int32_t fltInfo(ProbeRequest *request) {
  if (!isUsable(request)) return RESULT_BAD_REQUEST;
  return img::probe(request).code;
}

extern "C" IMGFILTER_EXPORT int32_t fltLoad(LoadRequest *request) {
  if (!isUsable(request)) return RESULT_BAD_REQUEST;
  return img::load(request).code;
}

extern "C" IMGFILTER_EXPORT int32_t fltSave(SaveRequest *request) {
  if (!isUsable(request)) return RESULT_BAD_REQUEST;
  return img::save(request).code;
}
