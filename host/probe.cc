// SPDX-License-Identifier: MIT
#include "host/probe.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#include "host/failure.h"
#include "host/result_words.h"
#include "img/format.h"
#include "imgfilter/probe.h"
#include "imgfilter/reference_kernel.h"
#include "imgfilter/text.h"

namespace gemimg {

// Describes an input by probing it through the kernel and, when the module rejects the format,
// tries once more with a standard header spliced before the XIMG records. Both attempts go through
// probeFile, and the second outcome replaces the first, so its header bytes and module name belong
// to the splice. A refused outcome keeps its header bytes, from which probeRefusal words the
// reason.
ProbeOutcome probeFile(decltype(&fltInfo) probe, const char *fileName) {
  ProbeOutcome outcome;
  struct stat status {};
  // A failed stat is ignored: a splice's name need not exist on disk, yet must reach the probe.
  // For a directory, result keeps its initial RESULT_OPEN_FAILED.
  if (::stat(fileName, &status) == 0 && S_ISDIR(status.st_mode)) {
    outcome.systemError = EISDIR;
    return outcome;
  }
  outcome.result = imgfilterProbeFile(probe, fileName, &outcome.info, outcome.header.data(), outcome.header.size(),
                                      &outcome.headerSize);
  if (outcome.result == RESULT_OPEN_FAILED) {
    outcome.systemError = krnLastError();
    return outcome;
  }
  // Header words are two bytes each, so a word at index 4 needs 10 bytes; a shorter header leaves
  // the pixel size 0 x 0.
  if (outcome.result == RESULT_OK && outcome.headerSize >= size_t{2} * (IMG_WORD_PIXEL_HEIGHT + 1)) {
    outcome.pixelSize = {static_cast<uint16_t>(imgHeaderWord(outcome.header.data(), IMG_WORD_PIXEL_WIDTH)),
                         static_cast<uint16_t>(imgHeaderWord(outcome.header.data(), IMG_WORD_PIXEL_HEIGHT))};
  }
  outcome.moduleFileName = fileName;
  outcome.pictureBits = outcome.info.bitsPerPixel;
  return outcome;
}

ProbeOutcome probeInput(decltype(&fltInfo) probe, const std::string &fileName) {
  ProbeOutcome outcome = probeFile(probe, fileName.c_str());
  ImgfilterXimg ximg{};
  // The header is parsed only after RESULT_BAD_FORMAT; if it is not readable XIMG, the first
  // refusal stands.
  if (outcome.result != RESULT_BAD_FORMAT ||
      imgfilterReadXimg(outcome.header.data(), outcome.headerSize, &ximg) != IMGFILTER_XIMG_READABLE) {
    return outcome;
  }
  // A name of its own for each splice: one input may be read by several
  // threads at once.
  static std::atomic<uint64_t> splices{0};
  const std::string name = fileName + " (XIMG records behind a standard header " + std::to_string(++splices) + ")";
  auto splice = std::make_shared<KernelSplice>();
  if (!splice->registerAs(name, fileName, 0, static_cast<int32_t>(ximg.recordOffset), ximg.standardHeader,
                          IMGFILTER_XIMG_STANDARD_HEADER_BYTES)) {
    outcome.result = RESULT_OPEN_FAILED;
    outcome.systemError = krnLastError();
    return outcome;
  }
  ProbeOutcome shown = probeFile(probe, name.c_str());
  // The outcome takes over the splice, because the local pointer ends here while callers may still
  // open moduleFileName.
  shown.splice = std::move(splice);
  shown.ximg = ximg;
  shown.pictureBits = imgfilterXimgPictureBits(&ximg, shown.info.bitsPerPixel);
  return shown;
}

std::string probeRefusal(const ProbeOutcome &outcome) {
  switch (outcome.result) {
    case RESULT_OPEN_FAILED: return resultWords(outcome.result) + ": " + systemErrorText(outcome.systemError);
    case RESULT_READ_FAILED:
    case RESULT_BAD_FORMAT: {
      // The probe says only yes or no; the header says more.
      const char *refusal = imgfilterRefusalText(outcome.header.data(), outcome.headerSize);
      return refusal != nullptr ? refusal : resultWords(outcome.result);
    }
    default: return resultWords(outcome.result);
  }
}

std::string planesText(int32_t planes) { return std::to_string(planes) + (planes == 1 ? " plane" : " planes"); }

}  // namespace gemimg
