// The argument checks of the send and receive calls, in the order they run.
#pragma once

#include "mpi/core/argument_checks.h"

namespace mpi {

inline Error send_checks(int comm, int count, int datatype, int dest, int tag) {
  if (Error e = valid_comm(comm)) return e;
  if (Error e = valid_count(count, comm)) return e;
  if (Error e = valid_datatype(datatype, comm)) return e;
  if (Error e = valid_dest(dest, comm)) return e;
  return valid_send_tag(tag, comm);
}

inline Error recv_checks(int comm, int count, int datatype, int source, int tag) {
  if (Error e = valid_comm(comm)) return e;
  if (Error e = valid_count(count, comm)) return e;
  if (Error e = valid_datatype(datatype, comm)) return e;
  if (Error e = valid_source(source, comm)) return e;
  return valid_recv_tag(tag, comm);
}

}  // namespace mpi
