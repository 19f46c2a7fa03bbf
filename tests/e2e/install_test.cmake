# SPDX-License-Identifier: MIT
# Installs the build tree under a scratch prefix and uses it as a stranger
# would: the installed gemimg on a sample, and a host of its own found
# through find_package and through pkg-config.
#   -DBUILD_DIR= -DSOURCE_DIR= -DSCRATCH=
cmake_minimum_required(VERSION 3.25)

function(check_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
check_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/gemimg include/imgfilter/records.h include/imgfilter/kernel.h
        include/imgfilter/reference_kernel.h include/imgfilter/text.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Nothing of the project's lands directly in include/, where another
# package's filter/ or kernel/ could be.
file(GLOB loose RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT loose STREQUAL "imgfilter")
  message(FATAL_ERROR "include/ holds more than imgfilter/: ${loose}")
endif()
file(GLOB_RECURSE config ${prefix}/*/imgfilterConfig.cmake)
file(GLOB_RECURSE version ${prefix}/*/imgfilterConfigVersion.cmake)
file(GLOB_RECURSE pc ${prefix}/*/imgfilter.pc)
if(NOT config OR NOT version OR NOT pc)
  message(FATAL_ERROR "package files missing: '${config}' '${version}' '${pc}'")
endif()

# The installed program finds its module in ../lib beside itself, with no
# help from the environment or the build tree.
set(ENV{GEMIMG_MODULE} "")
check_run(${prefix}/bin/gemimg info ${SOURCE_DIR}/samples/desktop.img)
if(NOT out MATCHES "320 x 200, 1 plane")
  message(FATAL_ERROR "installed gemimg info said: ${out}")
endif()
check_run(${prefix}/bin/gemimg decode ${SOURCE_DIR}/samples/colours.img -o ${SCRATCH}/colours.png)

check_run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/e2e/consumer -B ${SCRATCH}/consumer
          -G Ninja -DCMAKE_PREFIX_PATH=${prefix})
check_run(${CMAKE_COMMAND} --build ${SCRATCH}/consumer)
check_run(${SCRATCH}/consumer/consumer ${SOURCE_DIR}/samples/colours.img)
if(NOT out MATCHES "^1 256x128 4")
  message(FATAL_ERROR "the find_package host said: ${out}")
endif()

find_program(PKG_CONFIG pkg-config)
find_program(CC NAMES cc gcc clang)
if(PKG_CONFIG AND CC)
  get_filename_component(pcdir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  check_run(${PKG_CONFIG} --cflags --libs imgfilter)
  separate_arguments(flags UNIX_COMMAND "${out}")
  check_run(${PKG_CONFIG} --variable=module imgfilter)
  string(STRIP "${out}" module)
  check_run(${CC} ${SOURCE_DIR}/tests/e2e/consumer/consumer.c -o ${SCRATCH}/pc-consumer
            "-DMODULE=\"${module}\"" ${flags} -ldl -Wl,-rpath,${prefix}/lib)
  check_run(${SCRATCH}/pc-consumer ${SOURCE_DIR}/samples/desktop.img)
  if(NOT out MATCHES "^1 320x200 1")
    message(FATAL_ERROR "the pkg-config host said: ${out}")
  endif()
endif()
file(REMOVE_RECURSE ${SCRATCH})
