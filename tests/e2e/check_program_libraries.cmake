# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# gemimg needs libc and the dynamic loader alone: every other shared library
# (a C++ runtime, libgcc_s, libm, libpng, a kernel) costs each start about
# 0.1 ms to map and relocate, as long as a small picture takes to convert.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REPLACE "\n" ";" lines "${dynamic}")
set(needed "")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
    list(APPEND needed "${CMAKE_MATCH_1}")
  endif()
endforeach()
foreach(library IN LISTS needed)
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
    message(FATAL_ERROR "gemimg needs ${library}; it needs: ${needed}")
  endif()
endforeach()
message(STATUS "gemimg needs: ${needed}")
