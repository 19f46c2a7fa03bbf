# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Checks that the built reference kernel needs no C++ runtime: a C host that
# links it would otherwise load and relocate libstdc++ at every start.
find_program(READELF readelf REQUIRED)

execute_process(COMMAND ${READELF} -d ${KERNEL} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${KERNEL}")
endif()
set(needed "")
string(REPLACE "\n" ";" lines "${dynamic}")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
    list(APPEND needed "${CMAKE_MATCH_1}")
  endif()
endforeach()
# A sanitizer build may need it, as the module's symbol check allows.
if(NOT ALLOW_CXX_RUNTIME)
  foreach(library IN LISTS needed)
    if(library MATCHES "^(libstdc\\+\\+|libc\\+\\+|libgcc_s)")
      message(FATAL_ERROR "the kernel needs the C++ runtime: ${library}; needs '${needed}'")
    endif()
  endforeach()
endif()
message(STATUS "the kernel needs: ${needed}")
