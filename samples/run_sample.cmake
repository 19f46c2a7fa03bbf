# SPDX-License-Identifier: MIT
# The main job on the bundled samples: describe them and convert them to PNG.
#   -DGEMIMG= -DSAMPLES= -DOUT=
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})
foreach(command
    "info;${SAMPLES}/desktop.img;${SAMPLES}/colours.img"
    "decode;${SAMPLES}/desktop.img;${SAMPLES}/colours.img;--out-dir;${OUT};--force")
  string(REPLACE ";" " " shown "gemimg ${command}")
  message("$ ${shown}")
  execute_process(COMMAND ${GEMIMG} ${command} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gemimg failed with status ${status}")
  endif()
endforeach()
foreach(name desktop colours)
  if(NOT EXISTS ${OUT}/${name}.png)
    message(FATAL_ERROR "no ${OUT}/${name}.png")
  endif()
  message("wrote ${OUT}/${name}.png")
endforeach()
