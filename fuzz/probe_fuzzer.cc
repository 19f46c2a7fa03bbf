// SPDX-License-Identifier: MIT
// The probe on arbitrary bytes. The input is the whole file; the harness
// checks that fltInfo answers with one of its results, describes only what
// the header says, leaves the description untouched on failure and neither
// closes the host's handle nor keeps a buffer.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_kernel.h"
#include "imgfilter/records.h"

using fuzzkernel::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzkernel::reset();
  fuzzkernel::putFile("probe.img", data, size);
  const int32_t handle = krnOpen("probe.img", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  check(handle >= 0, "the harness could not open its file");

  ImageFileInfo info;
  std::memset(&info, 0x5A, sizeof info);
  ImageFileInfo untouched = info;
  ProbeRequest request{nullptr, handle, &info};
  const int32_t result = fltInfo(&request);

  check(fuzzkernel::openHandles() == 1, "the probe closed the host's handle or left one open");
  check(fuzzkernel::liveBuffers() == 0, "the probe kept a buffer");
  if (result == RESULT_OK) {
    const size_t headerBytes = size >= 4 && data[3] == 8 ? 16 : 18;
    check(size >= headerBytes, "a file shorter than its header was accepted");
    check(info.formatCode == IMG_FORMAT_CODE, "format code not 52");
    check(info.bitsPerPixel == data[5] && (data[5] == 1 || data[5] == 4), "bits per pixel not the plane count");
    check(info.width == data[12] * 256 + data[13], "width not from the header");
    check(info.height == data[14] * 256 + data[15], "height not from the header");
    const int64_t stride = ((int64_t{info.width} * info.bitsPerPixel + 31) / 8) & ~int64_t{3};
    check(info.imageSize == stride * info.height, "image size not stride times height");
    check(std::strcmp(info.compressionName, "Run Length") == 0, "compression name");
  } else {
    check(result == RESULT_READ_FAILED || result == RESULT_BAD_FORMAT, "a result the probe does not document");
    check(std::memcmp(&info, &untouched, sizeof info) == 0, "a failed probe wrote to the description");
  }
  krnClose(handle);
  return 0;
}
