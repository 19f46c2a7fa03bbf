// SPDX-License-Identifier: MIT
#include "host/callbacks.h"

#include <atomic>
#include <cstring>

#include "host/probe.h"

namespace gemimg {
namespace {

// infoService has no context argument, so the probe it calls is the one
// process-wide state of the host's callbacks; it is written once, before any
// conversion starts.
std::atomic<decltype(&fltInfo)> moduleProbe{nullptr};

// A load asks for the description of the file that its host has just
// probed; each thread runs one load at a time.
struct Known {
  const char *fileName = nullptr;
  const ImageFileInfo *info = nullptr;
};
thread_local Known known;

template <typename Session, typename Work>
int32_t guarded(Session *session, Work &&work) noexcept {
  try {
    work();
    return RESULT_OK;
  } catch (...) {
    session->failure = std::current_exception();
    return kHostStopped;
  }
}

}  // namespace

void setModuleProbe(decltype(&fltInfo) probe) { moduleProbe.store(probe); }

KnownDescription::KnownDescription(const char *fileName, const ImageFileInfo &info) { known = {fileName, &info}; }

KnownDescription::~KnownDescription() { known = {}; }

extern "C" {

// Describes the file from its name, as the module's own probe does.
int32_t infoService(const char *fileName, ImageFileInfo *info, intptr_t, intptr_t) {
  const auto probe = moduleProbe.load();
  if (probe == nullptr || fileName == nullptr || info == nullptr) return RESULT_BAD_FORMAT;
  if (known.fileName != nullptr && std::strcmp(fileName, known.fileName) == 0) {
    *info = *known.info;
    return RESULT_OK;
  }
  const ProbeOutcome outcome = probeFile(probe, fileName);
  if (outcome.result != RESULT_OK) return outcome.result;
  *info = outcome.info;
  return RESULT_OK;
}

int32_t rowSink(intptr_t sinkUserData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index, int32_t,
                intptr_t) {
  // The boundary carries the session as an integer.
  auto *session = reinterpret_cast<LoadSession *>(sinkUserData);  // NOLINT(performance-no-int-to-ptr)
  return guarded(session, [&] { session->acceptRow(*bitmap, row, index, flags); });
}

int32_t prepareConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t, int32_t *, uint8_t **rowBuffer, int32_t,
                       intptr_t convertParamA, intptr_t, ColorRecord **colorRecord) {
  auto *session = reinterpret_cast<SaveSession *>(convertParamA);  // NOLINT(performance-no-int-to-ptr)
  *context = session;
  return guarded(session, [&] { session->prepare(*bitmap, rowBuffer, colorRecord); });
}

int32_t fetchRow(BitmapRecord *, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t, int32_t, intptr_t,
                 intptr_t, ColorRecord *) {
  auto *session = static_cast<SaveSession *>(context);
  return guarded(session, [&] { session->fetch(index, rowBuffer); });
}

int32_t finishConvert(BitmapRecord *, ConvertContext *context, int32_t *, uint8_t **rowBuffer,
                      ColorRecord **colorRecord) {
  if (auto *session = static_cast<SaveSession *>(*context)) session->finish();
  *context = nullptr;
  *rowBuffer = nullptr;
  *colorRecord = nullptr;
  return RESULT_OK;
}

}  // extern "C"

}  // namespace gemimg
