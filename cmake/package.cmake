# SPDX-License-Identifier: MIT
# The Debian packages, made by CPack from a build configured for /usr (the
# "package" preset: cmake --workflow --preset package):
#
#   gemimg_VERSION_ARCH.deb      gemimg, the filter module, the reference
#                                kernel, the gdk-pixbuf loader with the
#                                plugins' memory kernel, the MIME type and
#                                the thumbnailer entry
#   gemimg-dev_VERSION_ARCH.deb  the headers, the support library, the CMake
#                                package and the pkg-config file
#
# in Debian's paths (GNUInstallDirs' multiarch library directory, and the
# loaders directory of the system's gdk-pixbuf). Nothing runs at install
# but ldconfig: the loader and the MIME type are files in the directories
# that libgdk-pixbuf-2.0-0 and shared-mime-info watch with dpkg triggers,
# so the system's own gdk-pixbuf-query-loaders and update-mime-database
# register them, and again when the package is removed. Depends come from
# dpkg-shlibdeps.
#
# Every install() names its component: runtime (gemimg, the module, the
# reference kernel), plugin (the memory kernel the plugin hosts share),
# pixbuf (the loader and its desktop files), development, and one per
# further host. A host adds its component to a package with
# imgfilter_package_components(main COMPONENT), or makes a package of its
# own with imgfilter_add_package(); the top-level CMakeLists.txt includes
# this file before the hosts' directories and calls imgfilter_make_packages()
# after them.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME gemimg)
set(CPACK_PACKAGE_VENDOR "gemimg")
set(CPACK_PACKAGE_CONTACT "gemimg maintainers <maintainers@users.noreply.c-seed-d2d24c39.example>")
# Each package's description is its summary line and its text
# (imgfilter_add_package); the project-wide summary is left at CPack's
# default, which CPack does not put in front of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.invalid/gemimg")

# The licence, where Debian keeps each package's.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/gemimg
        RENAME copyright COMPONENT runtime)

# imgfilter_add_package(GROUP PACKAGE name SUMMARY text DESCRIPTION text
#                       [DEPENDS text] [RECOMMENDS text])
# declares a package made of the components that imgfilter_package_components
# gives GROUP.
function(imgfilter_add_package group)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;SUMMARY;DESCRIPTION;DEPENDS;RECOMMENDS" "")
  string(TOUPPER ${group} upper)
  set_property(GLOBAL APPEND PROPERTY IMGFILTER_PACKAGE_GROUPS ${group})
  set_property(GLOBAL PROPERTY CPACK_DEBIAN_${upper}_PACKAGE_NAME ${arg_PACKAGE})
  set_property(GLOBAL PROPERTY CPACK_DEBIAN_${upper}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}")
  set_property(GLOBAL PROPERTY CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${arg_DEPENDS}")
  set_property(GLOBAL PROPERTY CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${arg_RECOMMENDS}")
endfunction()

# imgfilter_package_components(GROUP component...) puts the components into
# GROUP's package.
function(imgfilter_package_components group)
  foreach(component IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY IMGFILTER_PACKAGE_${group}_COMPONENTS ${component})
  endforeach()
endfunction()

imgfilter_add_package(main PACKAGE gemimg
  SUMMARY "GEM IMG pictures: converter, filter module and desktop loader"
  DESCRIPTION "gemimg converts GEM IMG (GEM raster) pictures to and from PNG and PNM.
The package also holds libimgfilter, the GEM IMG filter module that imaging
hosts load, its reference kernel, and a gdk-pixbuf loader with the MIME type
image/x-gem and a thumbnailer entry, so that GTK programs and file managers
show GEM IMG files."
  RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")
imgfilter_add_package(dev PACKAGE gemimg-dev
  SUMMARY "GEM IMG filter module: development files"
  DESCRIPTION "The C headers of libimgfilter's boundary and kernel services, the
support library of shared host words, the CMake package (find_package(imgfilter))
and the pkg-config file imgfilter.pc."
  DEPENDS "gemimg (= ${PROJECT_VERSION})")

imgfilter_package_components(main runtime)
imgfilter_package_components(dev development)

# The packages, once every directory has declared its components.
macro(imgfilter_make_packages)
  get_property(_imgfilter_kernel_installed GLOBAL PROPERTY IMGPLUGIN_KERNEL_INSTALLED)
  if(_imgfilter_kernel_installed)
    imgfilter_package_components(main plugin)
  endif()
  if(TARGET pixbufloader-gemimg)
    imgfilter_package_components(main pixbuf)
  endif()
  _imgfilter_make_packages()
endmacro()

macro(_imgfilter_make_packages)
  # Every packaged component, in its group.
  set(CPACK_COMPONENTS_ALL "")
  get_property(_imgfilter_groups GLOBAL PROPERTY IMGFILTER_PACKAGE_GROUPS)
  foreach(_imgfilter_group IN LISTS _imgfilter_groups)
    string(TOUPPER ${_imgfilter_group} _imgfilter_upper)
    foreach(_imgfilter_field IN ITEMS PACKAGE_NAME DESCRIPTION PACKAGE_DEPENDS PACKAGE_RECOMMENDS)
      get_property(CPACK_DEBIAN_${_imgfilter_upper}_${_imgfilter_field} GLOBAL
                   PROPERTY CPACK_DEBIAN_${_imgfilter_upper}_${_imgfilter_field})
    endforeach()
    get_property(_imgfilter_components GLOBAL PROPERTY IMGFILTER_PACKAGE_${_imgfilter_group}_COMPONENTS)
    list(REMOVE_DUPLICATES _imgfilter_components)
    list(APPEND CPACK_COMPONENTS_ALL ${_imgfilter_components})
  endforeach()

  include(CPack)

  foreach(_imgfilter_group IN LISTS _imgfilter_groups)
    cpack_add_component_group(${_imgfilter_group})
    get_property(_imgfilter_components GLOBAL PROPERTY IMGFILTER_PACKAGE_${_imgfilter_group}_COMPONENTS)
    list(REMOVE_DUPLICATES _imgfilter_components)
    foreach(_imgfilter_component IN LISTS _imgfilter_components)
      cpack_add_component(${_imgfilter_component} GROUP ${_imgfilter_group})
    endforeach()
  endforeach()
endmacro()
