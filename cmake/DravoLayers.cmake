# The layers of the build and the targets every layer shares.
#
#   dravo::host_interface  INTERFACE: the include folder of
#       <dravo/dravo_host.h> (the source tree's include/ when building,
#       include/ below the prefix when installed) and the library with
#       dlopen(). Installed and exported (dravoTargets.cmake), so that
#       find_package(dravo) gives the same target.
#   dravo_module_codegen   INTERFACE, PRIVATE to the code built into the
#       module (common/, host/, deduction/): no exceptions, no run-time type
#       information, hidden symbols, and calls of other objects' functions
#       made through their import table entry itself (-fno-plt): the module
#       binds every reference when it is loaded (-z now), so a stub per call
#       of the host would only add an instruction to each.
#
# dravo_layer(<target> <folder> [PUBLIC|PRIVATE]) lets <target> include the
# headers of <folder> as "<folder>/name.h", and nothing else of the source
# tree: each layer gets an include folder of its own in the build tree
# holding one link, <folder> -> the source folder. A target reaches the
# headers of a lower layer only by linking that layer's target, so a lower
# layer cannot include a higher one.
include(GNUInstallDirs)

add_library(dravo_host_header INTERFACE)
target_include_directories(dravo_host_header INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(dravo_host_header INTERFACE ${CMAKE_DL_LIBS})
set_target_properties(dravo_host_header PROPERTIES EXPORT_NAME host_interface)
add_library(dravo::host_interface ALIAS dravo_host_header)

add_library(dravo_module_codegen INTERFACE)
target_compile_options(dravo_module_codegen INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fvisibility-inlines-hidden>
  -fvisibility=hidden -fno-plt)

function(dravo_layer target folder)
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  set(layer_dir ${PROJECT_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${layer_dir}/${folder})
    file(MAKE_DIRECTORY ${layer_dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${layer_dir}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${layer_dir}>)
endfunction()
