// SPDX-License-Identifier: MIT
// Describing a file through the module's fltInfo, with the reasons for a
// refusal put in words.
#ifndef HOST_PROBE_H
#define HOST_PROBE_H

#include <cstdint>
#include <string>

#include "host/raster.h"
#include "imgfilter/records.h"

namespace gemimg {

struct ProbeOutcome {
  int32_t result = RESULT_OPEN_FAILED;  // fltInfo's, or RESULT_OPEN_FAILED
  int systemError = 0;                  // errno when the file could not be opened
  ImageFileInfo info{};
  PixelSize pixelSize;  // from the header, when the probe succeeded
};

// Opens fileName through the kernel, asks probe (the module's fltInfo) for
// its description and closes it again. The description has no pixel size,
// so that is read from the header here.
ProbeOutcome probeFile(decltype(&fltInfo) probe, const char *fileName);

// Why fileName was refused, in words, for a probe that did not succeed:
// "not a GEM IMG file", "a GEM IMG file with 8 planes; only 1 and 4 are
// supported", "cannot open: No such file or directory", ...
std::string probeRefusal(const ProbeOutcome &outcome, const std::string &fileName);

// "1 plane" or "4 planes".
std::string planesText(int32_t planes);

}  // namespace gemimg

#endif
