# SPDX-License-Identifier: MIT
# The Windows build of the module and the reference kernel: imgfilter.dll and
# imgkernel.dll, named as a Windows host looks for them.
set_target_properties(imgfilter imgkernel PROPERTIES PREFIX "" IMPORT_PREFIX "")

# DllMain with the loader's own signature replaces the portable one.
target_sources(imgcodec PRIVATE filter/dll_main_windows.cc)

# A DLL cannot leave imports unresolved: the module links against an import
# library of the kernel services made from their list, so that it binds to
# whichever imgkernel.dll the host provides, not to the reference one.
set(IMGFILTER_KERNEL_IMPORTS ${PROJECT_BINARY_DIR}/imgkernel-imports.a)
add_custom_command(
  OUTPUT ${IMGFILTER_KERNEL_IMPORTS}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${PROJECT_SOURCE_DIR}/filter/imgkernel.def
          --dllname imgkernel.dll --output-lib ${IMGFILTER_KERNEL_IMPORTS}
  DEPENDS ${PROJECT_SOURCE_DIR}/filter/imgkernel.def
  COMMENT "Import library of the kernel services")
add_custom_target(imgkernel_imports DEPENDS ${IMGFILTER_KERNEL_IMPORTS})
add_dependencies(imgfilter imgkernel_imports)
target_link_libraries(imgfilter PRIVATE ${IMGFILTER_KERNEL_IMPORTS})
# Only the names marked for export leave the DLL; without this the linker
# exports every global symbol when a library of the link marks none.
target_link_options(imgfilter PRIVATE -Wl,--exclude-all-symbols)

# gemimg is a POSIX program (dlopen, libpng, POSIX files), not built here.
if(IMGFILTER_BUILD_HOST)
  message(STATUS "gemimg is not built for Windows")
  set(IMGFILTER_BUILD_HOST OFF)
endif()
