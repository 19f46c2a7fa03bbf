// SPDX-License-Identifier: MIT
// A host that drives the module in process over the memory kernel, the way a
// real imaging host does: infoService probes with fltInfo, rowSink copies each
// row out into the host's image, fetchRow copies each row in.
#ifndef BENCH_MEMORY_HOST_H
#define BENCH_MEMORY_HOST_H

#include <cstdint>
#include <string>

namespace benchhost {

// Loads the memory file fileName with fltLoad into image, rowBytes a row and
// height rows at most; returns the load's result.
int32_t load(const std::string &fileName, uint8_t *image, int32_t rowBytes, int32_t height, int32_t readBufferSize);

// Saves the one-bit image (rows of (width + 7) / 8 bytes) with fltSave to the
// memory file fileName; returns the save's result.
int32_t save(const std::string &fileName, const uint8_t *image, int32_t width, int32_t height);

}  // namespace benchhost

#endif
