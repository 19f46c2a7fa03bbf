# SPDX-License-Identifier: MIT
# Installation: the module, the reference kernel and gemimg in the usual
# places, the public headers, a CMake package (find_package(imgfilter) gives
# imgfilter::imgfilter, imgfilter::imgkernel and imgfilter::support) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

# Components, for the packages (cmake/package.cmake): the libraries a
# program runs with are "runtime", what a program is built with
# "development".
install(TARGETS imgfilter imgkernel imgfilter_support EXPORT imgfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The public headers, as they lie in include/: <prefix>/include/imgfilter/.
install(DIRECTORY include/imgfilter DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(IMGFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/imgfilter)
install(EXPORT imgfilterTargets NAMESPACE imgfilter:: DESTINATION ${IMGFILTER_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/imgfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/imgfilterConfig.cmake
  INSTALL_DESTINATION ${IMGFILTER_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/imgfilterConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/imgfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/imgfilterConfigVersion.cmake
  DESTINATION ${IMGFILTER_CMAKE_DIR} COMPONENT development)

file(RELATIVE_PATH IMGFILTER_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" IMGFILTER_PC_TO_PREFIX "${IMGFILTER_PC_TO_PREFIX}")
configure_file(cmake/imgfilter.pc.in ${PROJECT_BINARY_DIR}/imgfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/imgfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
