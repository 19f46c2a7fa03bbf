# SPDX-License-Identifier: MIT
# Compiles result_code_typed.cc twice: as it stands it must compile, and with
# a bare number handed to Result::module it must not. The first compile shows
# that the second fails for the number alone.
foreach(variant named bare)
  set(defines "")
  if(variant STREQUAL "bare")
    set(defines -DIMG_BARE_NUMBER)
  endif()
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} -I${SOURCE_DIR}/include ${defines} ${SOURCE_DIR}/tests/result_code_typed.cc
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(variant STREQUAL "named" AND NOT status EQUAL 0)
    message(FATAL_ERROR "a named result code does not compile:\n${output}")
  endif()
  if(variant STREQUAL "bare" AND status EQUAL 0)
    message(FATAL_ERROR "Result::module accepts a bare number")
  endif()
endforeach()
