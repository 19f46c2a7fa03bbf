// SPDX-License-Identifier: MIT
// The attach/detach entry point. The module has nothing to set up or tear
// down per process or thread, so every notification succeeds.
#include "imgfilter/records.h"

#if !defined(_WIN32)
extern "C" IMGFILTER_EXPORT int32_t DllMain(void * /*module*/, uint32_t /*reason*/, void * /*reserved*/) { return 1; }
#endif
