// SPDX-License-Identifier: MIT
// Linked into every Windows test program: a crash ends the process with a
// non-zero status. Without this, a crashing test program under Wine exits
// with status 0 about a third of the time, and the run would pass.
#include <windows.h>

#include <cstdio>

namespace {

constexpr UINT kCrashStatus = 0xC0DE;

LONG WINAPI terminateOnCrash(EXCEPTION_POINTERS *exception) {
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n",
               static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
               exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), kCrashStatus);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Installed before main, so that a crash in static set-up is caught too.
const bool installed = [] {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(terminateOnCrash);
  return true;
}();

}  // namespace
