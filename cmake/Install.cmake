# Installation and packaging.
#
# cmake --install <build> [--prefix <prefix>] installs, below any prefix:
#
#   lib/dravo/libdravo.so              the module: a plugin that hosts load
#                                      with dlopen() and never link against
#                                      (no SONAME, its own folder)
#   include/dravo/dravo_host.h         the host interface
#   lib/cmake/dravo/dravoConfig*.cmake find_package(dravo): the imported
#   lib/cmake/dravo/dravoTargets.cmake target dravo::host_interface (the
#                                      build's, exported) and the variable
#                                      DRAVO_MODULE_PATH
#   lib/pkgconfig/dravo.pc             pkg-config: the header's cflags and the
#                                      variable `module`
#   bin/dravo-run                      the runner (runner/CMakeLists.txt)
#
# ("lib" is CMAKE_INSTALL_LIBDIR.) Every installed file finds the others by
# a path relative to its own place, so the tree can be moved as a whole.
#
# The installed module's version can be read three ways: the version of the
# CMake package (dravo_VERSION, and find_package(dravo 1.0) refuses another
# major version), `pkg-config --modversion dravo`, and the module file
# itself, whose .comment section holds the line "dravo <version>":
#   readelf -p .comment lib/dravo/libdravo.so
#   strings lib/dravo/libdravo.so | grep '^dravo '
#
# cpack -G DEB (from the build folder) makes a Debian package of the module,
# the header, the package files and the runner, installed below /usr.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DRAVO_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/dravo)
set(DRAVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/dravo)
set(DRAVO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
get_target_property(_dravo_prefix dravo PREFIX)
set(DRAVO_MODULE_FILE_NAME "${_dravo_prefix}dravo${CMAKE_SHARED_MODULE_SUFFIX}")

# The version, in the module file: an assembler .ident line, which the linker
# gathers into the .comment section beside the compiler's. It adds no
# symbol, so DRAVO stays the module's only export.
configure_file(${CMAKE_CURRENT_LIST_DIR}/dravo_version.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/dravo_version.cpp @ONLY)
target_sources(dravo PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/dravo_version.cpp)

install(TARGETS dravo LIBRARY DESTINATION ${DRAVO_INSTALL_MODULEDIR})

# The Python package (python/), where that prefix's Python finds it:
# lib/python3/dist-packages/dravo/ below /usr, as Debian's packages are (and
# below any prefix that ends in /usr, such as the Debian package's staging
# tree); lib/python<X.Y>/dist-packages/dravo/ below any other prefix, where
# Debian's python3 looks below /usr/local. The choice is made when
# installing, for the prefix given then; DRAVO_INSTALL_PYTHONDIR fixes the
# folder instead. Both folders lie at the same depth, so the extension finds
# the module by one path from its folder to the module's.
if(TARGET dravo_python)
  set(DRAVO_INSTALL_PYTHONDIR "" CACHE STRING
      "Where the Python package dravo is installed, relative to the prefix (empty: chosen by the prefix)")
  set(_python_dir ${DRAVO_INSTALL_PYTHONDIR})
  if(NOT _python_dir)
    set(_python_dir lib/python3/dist-packages)
  endif()
  file(RELATIVE_PATH _module_from_python /prefix/${_python_dir}/dravo
       /prefix/${DRAVO_INSTALL_MODULEDIR})
  target_compile_definitions(dravo_python PRIVATE
    "DRAVO_MODULE_FROM_PYTHON_INSTALL=\"${_module_from_python}/${DRAVO_MODULE_FILE_NAME}\"")
  set(_python_files "")
  foreach(_file IN LISTS DRAVO_PYTHON_FILES)
    string(APPEND _python_files " \"${PROJECT_SOURCE_DIR}/python/dravo/${_file}\"")
  endforeach()
  install(CODE "
    set(_dir \"${DRAVO_INSTALL_PYTHONDIR}\")
    if(NOT _dir)
      if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/*$\")
        set(_dir lib/python3/dist-packages)
      else()
        set(_dir lib/python${DRAVO_PYTHON_VERSION}/dist-packages)
      endif()
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${_dir}/dravo\"
         TYPE MODULE FILES \"$<TARGET_FILE:dravo_python>\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${_dir}/dravo\"
         TYPE FILE FILES ${_python_files})
  ")
  # The extension is built for one Python version: the package needs it.
  string(REGEX REPLACE "\\.[0-9]+$" "" _python_major "${DRAVO_PYTHON_VERSION}")
  string(REGEX REPLACE "^[0-9]+\\." "" _python_minor "${DRAVO_PYTHON_VERSION}")
  math(EXPR _python_next_minor "${_python_minor} + 1")
  set(DRAVO_DEB_PYTHON_DEPENDS
      "python3 (>= ${DRAVO_PYTHON_VERSION}), python3 (<< ${_python_major}.${_python_next_minor})")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/dravo/dravo_host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dravo)

# CMake package.
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dravoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dravoConfig.cmake
  INSTALL_DESTINATION ${DRAVO_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR DRAVO_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dravoConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dravoConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dravoConfigVersion.cmake
        DESTINATION ${DRAVO_INSTALL_CMAKEDIR})
install(TARGETS dravo_host_header EXPORT dravoTargets)
install(EXPORT dravoTargets NAMESPACE dravo:: DESTINATION ${DRAVO_INSTALL_CMAKEDIR})

# pkg-config file: its prefix is found from its own folder (${pcfiledir}).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "dravo installs to folders relative to its prefix: "
                      "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative")
endif()
file(RELATIVE_PATH DRAVO_PKGCONFIG_TO_PREFIX
     /prefix/${DRAVO_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" DRAVO_PKGCONFIG_TO_PREFIX "${DRAVO_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dravo.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/dravo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dravo.pc DESTINATION ${DRAVO_INSTALL_PKGCONFIGDIR})

# Debian package.
set(CPACK_PACKAGE_NAME dravo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "dravo maintainers <dravo@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Debian packages ship stripped binaries; the .comment version line stays.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_PACKAGE_DESCRIPTION
    "The dravo payroll module, a plugin for payroll hosts, in \
${DRAVO_INSTALL_MODULEDIR}/; the C header of its host interface with CMake and \
pkg-config package files; and dravo-run, which runs a payroll run file \
through the module.")
if(DRAVO_DEB_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${DRAVO_DEB_PYTHON_DEPENDS}")
endif()
find_program(DRAVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(DRAVO_DPKG_SHLIBDEPS)
if(DRAVO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

if(DRAVO_BUILD_TESTS AND NOT DRAVO_SANITIZE)
  add_subdirectory(tests/package)
endif()
