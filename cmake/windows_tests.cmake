# SPDX-License-Identifier: MIT
# The test suite on Windows, run under Wine when cross-built. Included from
# tests/CMakeLists.txt before its targets; the rest is applied to them once
# the directory is complete, so that every test program added there is
# covered without a line of its own.

# Debian's libgtest-dev is built for the build machine; GoogleTest is built
# from its sources (Debian's googletest package) for the target instead.
set(IMGFILTER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${IMGFILTER_GOOGLETEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)

# The module imports its kernel from a DLL named imgkernel.dll, so the test
# kernel is such a DLL too. It sits beside the test programs, which link it;
# the module, loaded into one of them, binds to the same loaded copy.
set(IMGFILTER_TEST_KERNEL_TYPE SHARED)

# The module's exports and imports, read from its PE tables.
set(IMGFILTER_SYMBOL_CHECK check_windows_module.cmake)

function(imgfilter_windows_tests)
  set_target_properties(test_kernel PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME imgkernel)
  target_compile_definitions(test_kernel PRIVATE IMGKERNEL_BUILDING)
  # The helpers of tests/test_kernel.h are exported beside the services.
  target_link_options(test_kernel PRIVATE -Wl,--export-all-symbols,--exclude-libs,ALL)

  # Every test program, here and among the fuzz replays.
  foreach(dir IN ITEMS ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/fuzz)
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        continue()
      endif()
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/windows_crash_guard.cc)
      # A program of the reference kernel runs beside that imgkernel.dll, not
      # beside the test kernel's.
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if("imgkernel" IN_LIST libraries)
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:imgkernel>)
      endif()
    endforeach()
  endforeach()
endfunction()
# Once every directory is complete.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL imgfilter_windows_tests)
