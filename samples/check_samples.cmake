# SPDX-License-Identifier: MIT
# The committed samples are what the project makes: make_samples draws them
# again, gemimg encodes the monochrome one, and the files must be the same.
#   -DMAKE_SAMPLES= -DGEMIMG= -DSAMPLES= -DSCRATCH=
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${MAKE_SAMPLES} ${SCRATCH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_samples failed")
endif()
execute_process(COMMAND ${GEMIMG} encode ${SCRATCH}/desktop.pbm -o ${SCRATCH}/desktop.img
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gemimg encode failed")
endif()
foreach(name desktop.img colours.img)
  file(SHA256 ${SCRATCH}/${name} made)
  file(SHA256 ${SAMPLES}/${name} committed)
  if(NOT made STREQUAL committed)
    message(FATAL_ERROR "samples/${name} differs from what the project makes now; "
                        "rebuild it with: cmake --build build --target update_samples")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
