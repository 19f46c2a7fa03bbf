// SPDX-License-Identifier: MIT
// The attach/detach entry point with the signature the Windows loader calls.
// The module has nothing to set up or tear down per process or thread, so
// every notification succeeds.
#include <windows.h>

#include "imgfilter/records.h"

extern "C" IMGFILTER_EXPORT BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
