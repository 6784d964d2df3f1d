# tavo_shared_library(<layer>...)
#
# build/lib/libmpi.so from the objects of every layer that exists so far. Internal symbols are
# hidden by the layers; only the interface a program links against is exported.
function(tavo_shared_library)
  add_library(mpi SHARED)
  foreach(layer IN LISTS ARGN)
    if(TARGET ${layer}_objects)
      # Linked directly, an object library's objects become part of the target.
      target_link_libraries(mpi PRIVATE ${layer}_objects)
    endif()
  endforeach()
  target_link_libraries(mpi PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  # Every reference is resolved when the library is linked, not when a program first calls it. The
  # Fortran entry points reach the C routines through weak references, which the check allows.
  target_link_options(mpi PRIVATE LINKER:--no-undefined)
  set(exports ${PROJECT_SOURCE_DIR}/cmake/library_exports.map)
  target_link_options(mpi PRIVATE LINKER:--version-script=${exports})
  # Loading the library arms exit handlers (on_exit) that must still find its code when the
  # process exits, so dlclose leaves it mapped.
  target_link_options(mpi PRIVATE LINKER:-z,nodelete)
  set_target_properties(mpi PROPERTIES LINK_DEPENDS ${exports})
  set_target_properties(mpi PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
endfunction()

# build/include holds what a program includes, copied from include/ at every build.
function(tavo_public_headers)
  add_custom_target(public_headers ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/include
    COMMAND ${CMAKE_COMMAND} -DFROM=${PROJECT_SOURCE_DIR}/include
            -DTO=${PROJECT_BINARY_DIR}/include -P ${PROJECT_SOURCE_DIR}/cmake/copy_headers.cmake
    COMMENT "Copying the public headers")
endfunction()

# build/bin/mpicc, mpicxx and mpifort: the compilers with the include path, library and run path.
function(tavo_compiler_wrappers)
  find_program(TAVO_FORTRAN_COMPILER NAMES gfortran f95)
  if(NOT TAVO_FORTRAN_COMPILER)
    set(TAVO_FORTRAN_COMPILER gfortran)
  endif()
  # A library built with sanitizers needs their run-time in the program too.
  set(LIBRARY_FLAGS "")
  if(TAVO_SANITIZE)
    set(LIBRARY_FLAGS "-fsanitize=${TAVO_SANITIZE}")
  endif()
  foreach(wrapper IN ITEMS mpicc mpicxx mpifort)
    set(LANGUAGE_FLAGS "")
    if(wrapper STREQUAL "mpicc")
      set(COMPILER ${CMAKE_C_COMPILER})
    elseif(wrapper STREQUAL "mpicxx")
      set(COMPILER ${CMAKE_CXX_COMPILER})
    else()
      set(COMPILER ${TAVO_FORTRAN_COMPILER})
      # Through mpif.h, which declares no interfaces, a choice buffer takes variables of any type,
      # which gfortran refuses by default. The mpi module's interfaces need no such leave.
      set(LANGUAGE_FLAGS " -fallow-argument-mismatch")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wrappers/compiler_wrapper.in
                   ${PROJECT_BINARY_DIR}/bin/${wrapper} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  endforeach()
endfunction()

# build/include/mpif.h and the mpi module, written from the values of mpi.h and the table of
# Fortran routines by a program built for the purpose; from the same table the same program writes
# the library's forwarding Fortran entry points and the declarations of its hand-written ones.
function(tavo_fortran_header)
  add_executable(write_mpif ${PROJECT_SOURCE_DIR}/cmake/mpif/write_mpif.cpp
                            ${PROJECT_SOURCE_DIR}/cmake/mpif/routine_table.cpp)
  target_include_directories(write_mpif PRIVATE ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(write_mpif PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
  set(table ${PROJECT_SOURCE_DIR}/bindings/fortran/routine_table.txt)
  set(generated ${PROJECT_BINARY_DIR}/generated/bindings/fortran)
  set(module_source ${PROJECT_BINARY_DIR}/include/mpi_module.f90)
  set(rows ${generated}/forwarding_routines.inc ${generated}/own_routines.inc)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/include/mpif.h ${module_source} ${rows}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/include ${generated}
    COMMAND write_mpif ${table} ${PROJECT_BINARY_DIR}/include/mpif.h ${module_source} ${rows}
    DEPENDS write_mpif ${table}
    COMMENT "Writing mpif.h, the mpi module and the Fortran entry points")
  target_sources(bindings_objects PRIVATE ${rows})
  target_include_directories(bindings_objects PRIVATE ${PROJECT_BINARY_DIR}/generated)
  set(outputs ${PROJECT_BINARY_DIR}/include/mpif.h ${module_source})
  # The compiled module, when there is a Fortran compiler to write it; the library needs none.
  find_program(TAVO_MODULE_COMPILER NAMES gfortran)
  if(TAVO_MODULE_COMPILER)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/include/mpi.mod
      COMMAND ${TAVO_MODULE_COMPILER} -fsyntax-only -Wall -Werror -J${PROJECT_BINARY_DIR}/include
              ${module_source}
      DEPENDS ${module_source}
      COMMENT "Compiling the mpi module")
    list(APPEND outputs ${PROJECT_BINARY_DIR}/include/mpi.mod)
  endif()
  add_custom_target(fortran_header ALL DEPENDS ${outputs})
endfunction()
