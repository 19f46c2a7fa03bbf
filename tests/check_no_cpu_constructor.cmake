# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Checks that FILE carries no libgcc processor probe (__cpu_indicator_init,
# a constructor that runs CPUID at every start): with glibc the processor's
# features come from what its dynamic loader found.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} ${FILE} OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${FILE}: ${errors}")
endif()
if(symbols MATCHES "__cpu_indicator_init")
  message(FATAL_ERROR "${FILE} carries libgcc's __cpu_indicator_init")
endif()
