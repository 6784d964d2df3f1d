// The clock, the version, the processor name, and memory for the application.
#include <cstdlib>
#include <cstring>

#include "mpi.h"
#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_table.h"
#include "platform/roq/clock.h"
#include "platform/roq/host.h"

namespace mpi {
namespace {

constexpr int version = 1;
constexpr int subversion = 2;
constexpr int processor_name_bytes = 256;

// The clock calls return a refusal of their frame as its code in seconds.
double clock_call(const char* routine, double (*clock)()) {
  Entry call{routine};
  if (Error e = call.check({})) return double(call.report(e));
  return clock();
}

}  // namespace
}  // namespace mpi

using namespace mpi;

MPI_ENTRY(double, Wtime) { return clock_call("MPI_Wtime", roq::_mp_Wtime); }

MPI_ENTRY(double, Wtick) { return clock_call("MPI_Wtick", roq::_mp_Wtick); }

MPI_ENTRY(int, Get_version, int* v, int* sub) {
  Entry call{"MPI_Get_version", Entry::NameOnly{}};
  *v = version;
  *sub = subversion;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Get_processor_name, char* name, int* length) {
  Entry call{"MPI_Get_processor_name"};
  if (Error e = call.check(required(name, Arg::name))) return call.report(e);
  if (Error e = call.check(required(length, Arg::resultlen))) return call.report(e);
  if (roq::mpc_gethostname(name, processor_name_bytes) != 0)
    return call.report(error(int(Err::no_host_name)));
  name[processor_name_bytes - 1] = '\0';
  *length = int(std::strlen(name));
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Alloc_mem, MPI_Aint size, MPI_Info info, void* base) {
  Entry call{"MPI_Alloc_mem"};
  if (Error e = call.require(info == MPI_INFO_NULL || valid_handle(handle_kind_t::info, info)
                                 ? Error{}
                                 : error(int(Err::bad_info), info)))
    return call.report(e);
  if (Error e = call.check(required(base, Arg::baseptr))) return call.report(e);
  // A negative size, read as a size_t, asks for more than any heap holds: it fails as malloc
  // would, without handing an allocator a request that some of them treat as fatal.
  void* memory = size < 0 ? nullptr : std::malloc(std::size_t(size));
  if (!memory) return call.report(error(int(Err::alloc_mem_failed), size));
  *static_cast<void**>(base) = memory;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Free_mem, void* base) {
  Entry call{"MPI_Free_mem"};
  if (Error e = call.check({})) return call.report(e);
  std::free(base);
  return MPI_SUCCESS;
}

// The size of a variable is known to the compiler, not here: the typed Fortran forms answer it
// without calling this.
MPI_ENTRY(int, Sizeof, MPI_CONST void*, int*) {
  Entry call{"MPI_Sizeof"};
  if (Error e = call.check({})) return call.report(e);
  return call.report(error(int(Err::sizeof_unsupported)));
}
