# SPDX-License-Identifier: MIT
# gemimg must not load libraries from the current directory: run it from a
# folder that holds garbage under the names of the libraries it needs.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
foreach(name libimgkernel.so.0 libpng16.so.16 libstdc++.so.6 libc.so.6 libz.so.1 libgcc_s.so.1 libm.so.6)
  file(WRITE ${SCRATCH}/${name} "not a library\n")
endforeach()
execute_process(COMMAND ${GEMIMG} --version WORKING_DIRECTORY ${SCRATCH}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${SCRATCH})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gemimg run from a folder of fake libraries failed (${status}): ${err}")
endif()
