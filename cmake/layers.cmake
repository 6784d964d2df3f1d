# tavo_layer(<name> <folder> [USES <layer>...])
#
# Compiles every source below <folder> once. The objects go into the shared library; the archive
# <name> lets a test reach a layer's internals together with the layers below it.
function(tavo_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()

  add_library(${name}_objects OBJECT ${sources})
  set_target_properties(${name}_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The library is loaded with the program, so a thread-local costs one segment-relative access.
  target_compile_options(${name}_objects PRIVATE -ftls-model=initial-exec ${TAVO_LTO_COMPILE})
  # Only the bindings see the C++ classes that mpi.h offers a C++ program.
  if(NOT name STREQUAL "bindings")
    target_compile_definitions(${name}_objects PRIVATE TAVO_MPI_NO_CLASSES)
  endif()
  target_include_directories(${name}_objects PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name}_objects PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${name}_objects)
  foreach(lower IN LISTS arg_USES)
    if(TARGET ${lower})
      target_link_libraries(${name} PUBLIC ${lower})
    endif()
  endforeach()
endfunction()
