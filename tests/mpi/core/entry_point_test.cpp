// A routine defined with MPI_ENTRY reaches the application by MPI_X unless a profiling layer
// defines MPI_X, which then reaches it by PMPI_X; the library's own calls bypass the layer. Built
// twice: with the routine in a shared library, and linked statically, where only the weak MPI_X
// lets the layer's definition stand beside the library's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mpi.h>

extern "C" int calls_intercepted();
extern "C" int version_from_inside(int* version, int* subversion);

namespace {

TEST(EntryPoint, ProfilingLayerTakesTheCallAndReachesTheBody) {
  int version = 0;
  int subversion = 0;
  ASSERT_EQ(MPI_Get_version(&version, &subversion), MPI_SUCCESS);
  EXPECT_EQ(calls_intercepted(), 1);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(subversion, 2);
}

TEST(EntryPoint, LibraryCallsBypassTheProfilingLayer) {
  const int before = calls_intercepted();
  int version = 0;
  int subversion = 0;
  ASSERT_EQ(version_from_inside(&version, &subversion), MPI_SUCCESS);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(calls_intercepted(), before);
}

TEST(EntryPoint, EveryShapeOfRoutineReachesItsBody) {
  EXPECT_EQ(MPI_Pcontrol(0, "ignored"), MPI_SUCCESS);
  EXPECT_EQ(PMPI_Pcontrol(1), MPI_ERR_ARG);
  MPI_Request request = MPI_REQUEST_NULL;
  EXPECT_EQ(MPE_Ibarrier(MPI_COMM_WORLD, &request), MPI_SUCCESS);
  EXPECT_EQ(request, 7);
  request = MPI_REQUEST_NULL;
  EXPECT_EQ(PMPE_Ibarrier(MPI_COMM_WORLD, &request), MPI_SUCCESS);
  EXPECT_EQ(request, 7);
}

TEST(EntryPoint, BodyIsHiddenAndProfilingNameIsExported) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "MPI__Get_version"), nullptr);
#ifdef ENTRY_IN_SHARED_LIBRARY
  void* library = dlopen(ENTRY_IN_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(dlsym(library, "PMPI_Get_version"), nullptr);
  EXPECT_NE(dlsym(library, "MPI_Get_version"), nullptr);
  EXPECT_EQ(dlsym(library, "MPI__Get_version"), nullptr);
  EXPECT_NE(dlsym(library, "PMPE_Ibarrier"), nullptr);
  EXPECT_EQ(dlsym(library, "MPE__Ibarrier"), nullptr);
  dlclose(library);
#endif
}

}  // namespace
