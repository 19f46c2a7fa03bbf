// SPDX-License-Identifier: MIT
// The probe on arbitrary bytes. The input is the whole file; the harness
// checks that fltInfo answers with one of its results, describes only what
// the header says, leaves the description untouched on failure and neither
// closes the host's handle nor keeps a buffer. The hosts' own reading of the
// same bytes goes with it: the words for a refusal, and an XIMG header that
// hosts read, whose records behind its standard header the probe accepts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_kernel.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"
#include "imgfilter/text.h"
#include "imgfilter/ximg.h"

using fuzzkernel::check;

namespace {

void checkHostReading(const uint8_t *data, size_t size, int32_t probeResult) {
  const size_t head = std::min<size_t>(size, IMGFILTER_HEADER_PROBE_BYTES);
  const char *words = imgfilterRefusalText(data, head);
  check((words == nullptr) == (imgfilterHeaderKind(data, head) == IMGFILTER_HEADER_ACCEPTED),
        "refusal words for an accepted header, or none for a refused one");
  check(probeResult != RESULT_OK || words == nullptr, "the module read a header the hosts call refused");
  ImgfilterXimg ximg;
  if (imgfilterReadXimg(data, head, &ximg) != IMGFILTER_XIMG_READABLE) return;
  check(probeResult != RESULT_OK, "the module read an XIMG header");
  check((ximg.planes == 1 || ximg.planes == 4) && ximg.colourCount == 1 << ximg.planes, "XIMG planes and colours");
  check(ximg.recordOffset >= 2u * (11 + 3 * static_cast<uint32_t>(ximg.colourCount)),
        "XIMG records inside the palette");
  // The file as a host shows it to the module.
  const size_t records = ximg.recordOffset < size ? size - ximg.recordOffset : 0;
  std::vector<uint8_t> shown(IMGFILTER_XIMG_STANDARD_HEADER_BYTES + records);
  std::memcpy(shown.data(), ximg.standardHeader, IMGFILTER_XIMG_STANDARD_HEADER_BYTES);
  if (records > 0) std::memcpy(shown.data() + IMGFILTER_XIMG_STANDARD_HEADER_BYTES, data + ximg.recordOffset, records);
  fuzzkernel::putFile("shown.img", shown.data(), shown.size());
  const int32_t handle = krnOpen("shown.img", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ImageFileInfo info{};
  ProbeRequest request{nullptr, handle, &info};
  const int32_t result = fltInfo(&request);
  check(result == RESULT_OK || (result == RESULT_READ_FAILED && shown.size() < 20),
        "the module refused an XIMG file's standard header");
  check(result != RESULT_OK || info.bitsPerPixel == ximg.planes, "the standard header's planes");
  krnClose(handle);
}

}  // namespace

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
  checkHostReading(data, size, result);
  return 0;
}
