// The exported operations: each takes the host's request and hands it to the
// codec stage that does the work. No exception or C++ type crosses here.
#include "filter/records.h"
#include "img/header.h"
#include "img/loader.h"
#include "img/saver.h"

extern "C" IMGFILTER_EXPORT int32_t fltInfo(ProbeRequest *request) {
  return img::probe(request).code;
}

extern "C" IMGFILTER_EXPORT int32_t fltLoad(LoadRequest *request) {
  return img::load(request).code;
}

extern "C" IMGFILTER_EXPORT int32_t fltSave(SaveRequest *request) {
  return img::save(request).code;
}
