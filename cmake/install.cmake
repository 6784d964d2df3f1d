# tavo_install_rules()
#
# `cmake --install` lays out a tree that works on its own: bin/ (launcher, daemon, compiler
# wrappers, mpif90 naming mpifort), lib/ (libmpi.so.MAJOR.MINOR.PATCH with its soname link, and lib/pkgconfig/mpi.pc),
# include/ (mpi.h, mpif.h and whatever else the build writes there). The wrappers and mpi.pc find
# the tree from their own place in it, so it may be moved after installation.
function(tavo_install_rules)
  set_target_properties(mpi PROPERTIES VERSION ${PROJECT_VERSION}
                                       SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS mpi LIBRARY DESTINATION lib)
  install(TARGETS mpiexec node_daemon RUNTIME DESTINATION bin)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/bin/mpicc ${PROJECT_BINARY_DIR}/bin/mpicxx
                   ${PROJECT_BINARY_DIR}/bin/mpifort
          DESTINATION bin)
  # CMake's find_package(MPI) looks for the Fortran wrapper under this older name.
  install(CODE "file(CREATE_LINK mpifort \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/mpif90 SYMBOLIC)")
  install(DIRECTORY ${PROJECT_BINARY_DIR}/include/ DESTINATION include)

  configure_file(${PROJECT_SOURCE_DIR}/cmake/install/mpi.pc.in ${PROJECT_BINARY_DIR}/lib/mpi.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lib/mpi.pc DESTINATION lib/pkgconfig)
endfunction()
