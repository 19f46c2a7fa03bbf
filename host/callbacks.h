// SPDX-License-Identifier: MIT
// The host's five callbacks of the filter boundary. Each forwards to the
// session object that the host put in the request (sinkUserData for a load,
// convertParamA for a save), so conversions on several threads share
// nothing. No exception crosses into the module: a session that throws stops
// the module's work with kHostStopped, and its exception is kept for the
// host to raise once the module has returned.
#ifndef HOST_CALLBACKS_H
#define HOST_CALLBACKS_H

#include <cstdint>
#include <exception>

#include "imgfilter/records.h"

// The host's conversion record. The module reads only the byte at
// COLOR_RECORD_INVERT_OFFSET: non-zero writes every row inverted.
struct ColorRecord {
  uint8_t bytes[16];
};

namespace gemimg {

// The value with which a callback stops the module because the host failed;
// the module passes it back unchanged. Not one of the module's own codes.
constexpr int32_t kHostStopped = -1000;

// Receives the rows of one fltLoad.
class LoadSession {
 public:
  virtual ~LoadSession() = default;
  // One decoded row, as the module delivers it.
  virtual void acceptRow(const BitmapRecord &bitmap, const uint8_t *row, int32_t index, int32_t flags) = 0;
  std::exception_ptr failure;
};

// Supplies the one-bit rows of one fltSave.
class SaveSession {
 public:
  virtual ~SaveSession() = default;
  // Sets up the conversion: the row buffer and the ColorRecord, both owned by
  // the session and valid until finish.
  virtual void prepare(const BitmapRecord &bitmap, uint8_t **rowBuffer, ColorRecord **colorRecord) = 0;
  // Fills rowBuffer with row index, one bit per pixel, set = black.
  virtual void fetch(int32_t index, uint8_t *rowBuffer) = 0;
  virtual void finish() noexcept = 0;
  std::exception_ptr failure;
};

// The module's fltInfo, for infoService; set once after the module is loaded.
void setModuleProbe(decltype(&fltInfo) probe);

// The description this thread has already made of fileName (through
// fltInfo), given to the module when it asks infoService for it during a
// load, instead of opening and probing the file once more. Holds while the
// guard lives; fileName and info must outlive it.
class KnownDescription {
 public:
  KnownDescription(const char *fileName, const ImageFileInfo &info);
  ~KnownDescription();
  KnownDescription(const KnownDescription &) = delete;
  KnownDescription &operator=(const KnownDescription &) = delete;
};

extern "C" {
int32_t infoService(const char *fileName, ImageFileInfo *info, intptr_t reserved1, intptr_t reserved2);
int32_t rowSink(intptr_t sinkUserData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index,
                int32_t lineCount, intptr_t sinkParam);
int32_t prepareConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                       uint8_t **rowBuffer, int32_t lineCount, intptr_t convertParamA, intptr_t convertParamB,
                       ColorRecord **colorRecord);
int32_t fetchRow(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t lineCount,
                 int32_t convertOption, intptr_t convertParamA, intptr_t convertParamB, ColorRecord *colorRecord);
int32_t finishConvert(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **rowBuffer,
                      ColorRecord **colorRecord);
}

}  // namespace gemimg

#endif
