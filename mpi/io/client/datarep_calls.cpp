// Registering a data representation: a name with the application's conversion and extent
// functions, which a file view may then name.
#include <cstring>

#include "mpi.h"
#include "mpi/core/entry_point.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/datarep.h"

using namespace mpi;

MPI_ENTRY(int, Register_datarep, MPI_CONST char* datarep,
          MPI_Datarep_conversion_function* read_conversion_fn,
          MPI_Datarep_conversion_function* write_conversion_fn,
          MPI_Datarep_extent_function* dtype_file_extent_fn, void* extra_state) {
  Entry call{"MPI_Register_datarep"};
  if (Error e = call.require({})) return call.report(e);
  if (Error e = call.check(required(datarep, Arg::datarep)))
    return report_file(call, -1, e.code, e.value);
  if (find_datarep(datarep) >= 0) return report_file(call, -1, int(Err::datarep_exists));
  if (std::strlen(datarep) > max_datarep_name)
    return report_file(call, -1, int(Err::datarep_name_too_long));
  datarep_rec& d = datarep_of(_make_drep(datarep, 1));
  // The interface's offset and extent types have the width of the library's own.
  static_assert(sizeof(MPI_Offset) == sizeof(std::int64_t) &&
                sizeof(MPI_Aint) == sizeof(std::int64_t));
  d.read_fn = reinterpret_cast<datarep_conversion_fn>(read_conversion_fn);
  d.write_fn = reinterpret_cast<datarep_conversion_fn>(write_conversion_fn);
  d.extent_fn = reinterpret_cast<datarep_extent_fn>(dtype_file_extent_fn);
  d.extra_state = extra_state;
  return MPI_SUCCESS;
}
