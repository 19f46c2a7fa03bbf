# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Checks the shared libraries that a built file needs (readelf's NEEDED
# entries), by RULE:
#   no-cxx-runtime  the reference kernel: no C++ runtime, which a C host
#                   that links it would otherwise load and relocate at every
#                   start (a sanitizer build may need one: ALLOW_CXX_RUNTIME);
#   libc-only       gemimg: libc and the dynamic loader alone, since every
#                   other shared library (a C++ runtime, libgcc_s, libm,
#                   libpng, a kernel) costs each start its mapping and
#                   relocation, a good part of a small picture's time
#                   (docs/performance.md).
find_program(READELF readelf REQUIRED)

execute_process(COMMAND ${READELF} -d ${FILE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FILE}")
endif()
set(needed "")
string(REPLACE "\n" ";" lines "${dynamic}")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
    list(APPEND needed "${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(library IN LISTS needed)
  if(RULE STREQUAL "no-cxx-runtime")
    if(NOT ALLOW_CXX_RUNTIME AND library MATCHES "^(libstdc\\+\\+|libc\\+\\+|libgcc_s)")
      message(FATAL_ERROR "${FILE} needs the C++ runtime: ${library}; needs '${needed}'")
    endif()
  elseif(RULE STREQUAL "libc-only")
    if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "${FILE} needs ${library}; it needs: ${needed}")
    endif()
  else()
    message(FATAL_ERROR "no such rule: '${RULE}'")
  endif()
endforeach()
message(STATUS "${FILE} needs: ${needed}")
