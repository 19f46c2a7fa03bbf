// SPDX-License-Identifier: MIT
// Describing a file through the module's fltInfo, with the reasons for a
// refusal put in words.
#ifndef HOST_PROBE_H
#define HOST_PROBE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/kernel_stream.h"
#include "host/raster.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"
#include "imgfilter/ximg.h"

namespace gemimg {

struct ProbeOutcome {
  int32_t result = RESULT_OPEN_FAILED;  // fltInfo's, or RESULT_OPEN_FAILED
  int systemError = 0;                  // errno when the file could not be opened
  ImageFileInfo info{};
  PixelSize pixelSize;  // from the header, when the probe succeeded
  // The file's first bytes, read through the probe's own open.
  std::array<uint8_t, IMGFILTER_HEADER_PROBE_BYTES> header{};
  size_t headerSize = 0;
  // The name the module opens: the file's own, or for an XIMG file
  // (probeInput) a splice of it, its records behind a standard header,
  // registered for as long as an outcome holds it.
  std::string moduleFileName;
  std::shared_ptr<const KernelSplice> splice;
  // An XIMG file's palette, which the picture is painted in.
  std::optional<ImgfilterXimg> ximg;
  // The picture's bits a pixel as gemimg writes it: the file's planes, or
  // 4 for a one-plane XIMG file in colours other than white and black.
  int32_t pictureBits = 0;
};

// Opens fileName through the kernel, asks probe (the module's fltInfo) for
// its description and closes it again (imgfilterProbeFile). The
// description has no pixel size, so that is read from the header here.
ProbeOutcome probeFile(decltype(&fltInfo) probe, const char *fileName);

// probeFile for an input named by the user, with XIMG files of one or four
// planes and RGB colours read too: the module, which reads standard
// headers only, is shown the file's records behind one, through a splice
// of the kernel's (krnRegisterSplice), and is asked again.
ProbeOutcome probeInput(decltype(&fltInfo) probe, const std::string &fileName);

// Why the file was refused, in words, for a probe that did not succeed:
// "not a GEM IMG file", "a GEM IMG file with 8 planes; only 1 and 4 are
// supported" (imgfilterRefusalText), "cannot open: No such file or
// directory", ...
std::string probeRefusal(const ProbeOutcome &outcome);

// "1 plane" or "4 planes".
std::string planesText(int32_t planes);

}  // namespace gemimg

#endif
