# SPDX-License-Identifier: MIT
# 64-bit Windows with MinGW-w64. The -posix compilers are named explicitly:
# the mingw-w64 meta-package switches the plain names to the win32 thread
# model, which has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(IMGFILTER_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${IMGFILTER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IMGFILTER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${IMGFILTER_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${IMGFILTER_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${IMGFILTER_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${IMGFILTER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binaries must run on a plain Windows without MinGW's runtime DLLs beside
# them. Without -static the winpthread DLL is still imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Test programs run under Wine when it is installed.
find_program(IMGFILTER_WINE wine)
if(IMGFILTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IMGFILTER_WINE})
endif()
