# SPDX-License-Identifier: MIT
# The module's files and rows held to Netpbm, on the build machine, for a
# build of any platform: netpbm_exchange (run through EMULATOR, Wine for the
# Windows build) saves PBM pictures as IMG files for gemtopnm to read, and
# loads the IMG files that pbmtogem makes from them; both ways the pixels must
# come back as they were.
#   -DPROGRAM= -DEMULATOR= -DSOURCE_DIR= -DSCRATCH=
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${err}")
  endif()
endfunction()

function(netpbm output)
  execute_process(COMMAND sh -c "${ARGN}" WORKING_DIRECTORY ${SCRATCH} OUTPUT_FILE ${SCRATCH}/${output}
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${err}")
  endif()
endfunction()

function(expect_same a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${a} ${SCRATCH}/${b} RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
# Noise (literal runs nearly everywhere) at an odd width, a tiny picture, and
# the desktop sample (long solid runs), each as Netpbm writes a raw PBM.
netpbm(noise.pbm "pgmnoise -randomseed=12 333 77 | pgmtopbm -threshold")
netpbm(tiny.pbm "pgmnoise -randomseed=5 13 3 | pgmtopbm -threshold")
netpbm(desktop.pbm "gemtopnm '${SOURCE_DIR}/samples/desktop.img'")
foreach(name noise tiny desktop)
  # Saved by the module, read by Netpbm.
  run(${EMULATOR} ${PROGRAM} save ${name}.pbm ${name}.saved.img)
  netpbm(${name}.gemtopnm.pbm "gemtopnm ${name}.saved.img")
  expect_same(${name}.pbm ${name}.gemtopnm.pbm "gemtopnm reads the module's ${name} file differently")
  # Written by Netpbm, loaded by the module.
  netpbm(${name}.netpbm.img "pbmtogem ${name}.pbm")
  run(${EMULATOR} ${PROGRAM} load ${name}.netpbm.img ${name}.loaded.pbm)
  expect_same(${name}.pbm ${name}.loaded.pbm "the module loads pbmtogem's ${name} file differently")
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
