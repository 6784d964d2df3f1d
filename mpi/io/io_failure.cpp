#include "mpi/io/io_failure.h"

#include <cstdio>

#include "platform/roq/job_stop.h"

namespace mpi {

void io_internal_failure(long long value, std::source_location where) {
  std::fprintf(stderr, "Internal error in file I/O at %s:%u, value %lld\n", where.file_name(),
               unsigned(where.line()), value);
  roq::_mp_stopall(roq::stop_fatal);
}

}  // namespace mpi
