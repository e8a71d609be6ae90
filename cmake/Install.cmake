# Installation and packaging.
#
# cmake --install <build> [--prefix <prefix>] installs, below any prefix:
#
#   lib/dravo/libdravo.so              the module: a plugin that hosts load
#                                      with dlopen() and never link against
#                                      (no SONAME, its own folder)
#   include/dravo/dravo_host.h         the host interface, and beside it
#   include/dravo/dravo_host_version.h its version macros
#   lib/cmake/dravo/dravoConfig*.cmake find_package(dravo): the imported
#   lib/cmake/dravo/dravoTargets.cmake target dravo::host_interface (the
#                                      build's, exported) and the variable
#                                      DRAVO_MODULE_PATH
#   lib/pkgconfig/dravo.pc             pkg-config: the header's cflags and the
#                                      variable `module`
#   lib/pkgconfig/dravo-host.pc        pkg-config for a host executable: the
#                                      module's path as a definition, the
#                                      link flags that export its functions
#   share/dravo/host_exports.list      the dynamic list of those functions
#   bin/dravo-run                      the runner (runner/CMakeLists.txt)
#   share/man/man1/dravo-run.1.gz      its manual page
#   share/doc/dravo/                   README.md, dravo-run.md (the runner's
#                                      guide), examples/c-host/ (the host
#                                      guide with a complete host), copyright,
#                                      changelog.gz
#
# ("lib" is CMAKE_INSTALL_LIBDIR: lib/<multiarch> on Debian, see
# CMakeLists.txt.) Every installed file finds the others by a path relative
# to its own place, so the tree can be moved as a whole.
#
# The installed module's version can be read three ways: the version of the
# CMake package (dravo_VERSION, and find_package(dravo 1.0) refuses another
# major version), `pkg-config --modversion dravo`, and the module file
# itself, whose .comment section holds the line "dravo <version>":
#   readelf -p .comment <libdir>/dravo/libdravo.so
#   strings <libdir>/dravo/libdravo.so | grep '^dravo '
#
# cpack -G DEB (from the build folder) makes a Debian package of all of it,
# installed below /usr, that lintian passes; DRAVO_PACKAGE_MAINTAINER names
# its maintainer.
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
    # A stripping install (cpack, cmake --install --strip) strips the
    # extension too, as it strips what install(TARGETS) installs.
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_dir}/dravo/$<TARGET_FILE_NAME:dravo_python>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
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
install(FILES ${PROJECT_SOURCE_DIR}/include/dravo/dravo_host.h ${DRAVO_HOST_VERSION_HEADER}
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
foreach(_dravo_dir IN ITEMS LIBDIR INCLUDEDIR DATADIR DOCDIR MANDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dravo_dir}}")
    message(FATAL_ERROR "dravo installs to folders relative to its prefix: "
                        "CMAKE_INSTALL_${_dravo_dir} must be relative")
  endif()
endforeach()
file(RELATIVE_PATH DRAVO_PKGCONFIG_TO_PREFIX
     /prefix/${DRAVO_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" DRAVO_PKGCONFIG_TO_PREFIX "${DRAVO_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dravo.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/dravo.pc @ONLY)
# dravo-host.pc: what a host executable needs beyond the header, the
# module's path and the dynamic list that exports the host's functions.
get_filename_component(DRAVO_HOST_EXPORTS_FILE_NAME "${DRAVO_HOST_DYNAMIC_LIST}" NAME)
set(DRAVO_PKGCONFIG_DL_LIBS "")
foreach(_dravo_dl_lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND DRAVO_PKGCONFIG_DL_LIBS " -l${_dravo_dl_lib}")
endforeach()
string(STRIP "${DRAVO_PKGCONFIG_DL_LIBS}" DRAVO_PKGCONFIG_DL_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/dravo-host.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/dravo-host.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dravo.pc ${CMAKE_CURRENT_BINARY_DIR}/dravo-host.pc
        DESTINATION ${DRAVO_INSTALL_PKGCONFIGDIR})
install(FILES ${DRAVO_HOST_DYNAMIC_LIST} DESTINATION ${CMAKE_INSTALL_DATADIR}/dravo)

# Documentation: the runner's manual page, and in the documentation folder
# the README, the runner's guide, the host guide with its complete host in
# C, the copyright file and the changelog. The manual page and the changelog
# are compressed as Debian wants them (gzip -9n: no name, no time stamp, so
# the same bytes at every build).
set(DRAVO_PACKAGE_MAINTAINER "dravo maintainers <maintainers@dravo.example>" CACHE STRING
    "Name and address of the Debian package's maintainer (Maintainer field, copyright, changelog)")
find_program(DRAVO_GZIP gzip REQUIRED)
mark_as_advanced(DRAVO_GZIP)
set(_dravo_doc_build ${CMAKE_CURRENT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/runner/dravo-run.1.in ${_dravo_doc_build}/dravo-run.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_dravo_doc_build}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${_dravo_doc_build}/changelog @ONLY)
# The changelog's newest entry is the project's version.
file(STRINGS ${_dravo_doc_build}/changelog _dravo_changelog_top LIMIT_COUNT 1)
if(NOT _dravo_changelog_top MATCHES "^dravo \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in begins with \"${_dravo_changelog_top}\": "
                      "add an entry for version ${PROJECT_VERSION} at its top")
endif()
set(DRAVO_MAN_PAGE ${_dravo_doc_build}/dravo-run.1)  # for tests/package
add_custom_command(
  OUTPUT ${_dravo_doc_build}/dravo-run.1.gz ${_dravo_doc_build}/changelog.gz
  COMMAND ${DRAVO_GZIP} -9nkf ${_dravo_doc_build}/dravo-run.1 ${_dravo_doc_build}/changelog
  DEPENDS ${_dravo_doc_build}/dravo-run.1 ${_dravo_doc_build}/changelog
  COMMENT "Compressing the manual page and the changelog" VERBATIM)
add_custom_target(dravo_docs ALL
  DEPENDS ${_dravo_doc_build}/dravo-run.1.gz ${_dravo_doc_build}/changelog.gz)
install(FILES ${_dravo_doc_build}/dravo-run.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_dravo_doc_build}/copyright
              ${_dravo_doc_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/runner/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME dravo-run.md)
install(FILES ${PROJECT_SOURCE_DIR}/examples/c-host/README.md
              ${PROJECT_SOURCE_DIR}/examples/c-host/main.c
              ${PROJECT_SOURCE_DIR}/examples/c-host/Makefile
              ${PROJECT_SOURCE_DIR}/examples/c-host/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/c-host)

# Debian package. The module lies in a folder of its own below the
# multiarch library folder, where ldconfig never looks: CPack then adds no
# ldconfig call, which a plugin does not need.
set(CPACK_PACKAGE_NAME dravo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${DRAVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Debian packages ship stripped binaries; the .comment version line stays.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The description's lines stay within 80 columns, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION "\
The dravo payroll module works out what an employee pays in a payroll
period on one loan: the interest, the installment and an additional
charge. It is a plugin that payroll hosts load with dlopen() and call
once per loan.
.
This package holds the module, the C header of its host interface with
CMake and pkg-config files for building hosts, the runner dravo-run,
which runs a payroll run file in JSON through the module, its manual
page, the Python package dravo, and a complete example host in C.")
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
