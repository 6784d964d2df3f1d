/*
 * Ends the job through _exit_error, handing on the caller's line, file name and value.
 */
#include "mpi/io/io_failure.h"

#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"

namespace mpi {

void io_internal_failure(long long value, std::source_location where) {
  _exit_error(int(Err::internal_failure), int(where.line()), where.file_name(), long(value));
}

}  // namespace mpi
