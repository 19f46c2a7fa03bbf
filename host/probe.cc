// SPDX-License-Identifier: MIT
#include "host/probe.h"

#include <sys/stat.h>

#include <cstdio>

#include "host/failure.h"
#include "host/result_words.h"
#include "img/kernel_resources.h"
#include "imgfilter/reference_kernel.h"

namespace gemimg {

ProbeOutcome probeFile(decltype(&fltInfo) probe, const char *fileName) {
  ProbeOutcome outcome;
  struct stat status {};
  if (::stat(fileName, &status) == 0 && S_ISDIR(status.st_mode)) {
    outcome.systemError = EISDIR;
    return outcome;
  }
  const img::KernelFile file = img::KernelFile::open(fileName, KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  if (!file.isOpen()) {
    outcome.systemError = krnLastError();
    return outcome;
  }
  ProbeRequest request{nullptr, file.handle(), &outcome.info};
  outcome.result = probe(&request);
  // Words 4 and 5 of the header, big-endian; the probe has read them already.
  unsigned char head[12] = {};
  if (outcome.result == RESULT_OK && krnSeek(file.handle(), 0, 0) == 0 &&
      krnRead(file.handle(), head, static_cast<int32_t>(sizeof head)) == static_cast<int32_t>(sizeof head)) {
    outcome.pixelSize = {static_cast<uint16_t>(head[8] << 8 | head[9]),
                         static_cast<uint16_t>(head[10] << 8 | head[11])};
  }
  return outcome;
}

namespace {

// The probe says only yes or no; a second look at the first bytes tells a
// user what kind of file it is instead.
std::string describeHeader(const std::string &fileName) {
  unsigned char head[20] = {};
  size_t count = 0;
  // Through the kernel, which replays a stream's first bytes to this open too.
  const img::KernelFile file = img::KernelFile::open(fileName.c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  if (file.isOpen()) {
    const int32_t got = krnRead(file.handle(), head, sizeof head);
    count = got > 0 ? static_cast<size_t>(got) : 0;
  }
  if (count == 0) return "an empty file, not a GEM IMG file";
  // Version 1 with a longer header: XIMG (palette and all) or another
  // extension, whose pictures this module does not read.
  const unsigned headerWords = count >= 4 ? head[2] * 256u + head[3] : 0;
  if (count >= 4 && head[0] == 0 && head[1] == 1 && headerWords > 9) {
    return "a GEM IMG file with an extended header of " + std::to_string(headerWords) +
           " words, which this module does not read";
  }
  const bool looksLikeImg =
      count >= 6 && head[0] == 0 && head[1] == 1 && head[2] == 0 && (head[3] == 8 || head[3] == 9) && head[4] == 0;
  if (looksLikeImg && head[5] != 1 && head[5] != 4) {
    return "a GEM IMG file with " + std::to_string(head[5]) + " planes; only 1 and 4 planes are supported";
  }
  if (looksLikeImg && count < 20) return "too short for a GEM IMG file (" + std::to_string(count) + " bytes)";
  return "not a GEM IMG file";
}

}  // namespace

std::string probeRefusal(const ProbeOutcome &outcome, const std::string &fileName) {
  switch (outcome.result) {
    case RESULT_OPEN_FAILED: return resultWords(outcome.result) + ": " + systemErrorText(outcome.systemError);
    case RESULT_READ_FAILED:
    case RESULT_BAD_FORMAT:
      // The probe says only yes or no; the header says more.
      return describeHeader(fileName);
    default: return resultWords(outcome.result);
  }
}

std::string planesText(int32_t planes) { return std::to_string(planes) + (planes == 1 ? " plane" : " planes"); }

}  // namespace gemimg
