# dravo_export_host_interface(<target>)
#
# An executable that hosts the module must export the functions of
# include/dravo/dravo_host.h from its dynamic symbol table, so that the
# dynamic linker binds the module's references to them at dlopen() time.
# Only those functions are exported (a dynamic list, not -rdynamic).
set(DRAVO_HOST_DYNAMIC_LIST ${CMAKE_CURRENT_LIST_DIR}/host_exports.list)
function(dravo_export_host_interface target)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${DRAVO_HOST_DYNAMIC_LIST}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${DRAVO_HOST_DYNAMIC_LIST})
endfunction()

# The host interface's version macros, generated from the project's version
# into the build tree's include folder, which every target of the project
# searches before the source tree's; it is installed beside dravo_host.h.
set(DRAVO_HOST_VERSION_HEADER ${PROJECT_BINARY_DIR}/include/dravo/dravo_host_version.h)
configure_file(${PROJECT_SOURCE_DIR}/include/dravo/dravo_host_version.h.in
               ${DRAVO_HOST_VERSION_HEADER} @ONLY)
include_directories(BEFORE ${PROJECT_BINARY_DIR}/include)
