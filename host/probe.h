// SPDX-License-Identifier: MIT
// Describing a file through the module's fltInfo, with the reasons for a
// refusal put in words.
#ifndef HOST_PROBE_H
#define HOST_PROBE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/raster.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"

namespace gemimg {

struct ProbeOutcome {
  int32_t result = RESULT_OPEN_FAILED;  // fltInfo's, or RESULT_OPEN_FAILED
  int systemError = 0;                  // errno when the file could not be opened
  ImageFileInfo info{};
  PixelSize pixelSize;  // from the header, when the probe succeeded
  // The file's first bytes, read through the probe's own open.
  std::array<uint8_t, IMGFILTER_HEADER_PROBE_BYTES> header{};
  size_t headerSize = 0;
};

// Opens fileName through the kernel, asks probe (the module's fltInfo) for
// its description and closes it again (imgfilterProbeFile). The
// description has no pixel size, so that is read from the header here.
ProbeOutcome probeFile(decltype(&fltInfo) probe, const char *fileName);

// Why the file was refused, in words, for a probe that did not succeed:
// "not a GEM IMG file", "a GEM IMG file with 8 planes; only 1 and 4 are
// supported" (imgfilterRefusalText), "cannot open: No such file or
// directory", ...
std::string probeRefusal(const ProbeOutcome &outcome);

// "1 plane" or "4 planes".
std::string planesText(int32_t planes);

}  // namespace gemimg

#endif
