// The argument checks shared by many calls. Each gives the error to report, or none; the caller
// reports it through its frame.
#pragma once

#include "mpi.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/error_table.h"
#include "mpi/core/null_address.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/type_record.h"

namespace mpi {

inline constexpr int max_tag = (1 << 30) - 1;  // the value of MPI_TAG_UB

inline Error valid_comm(int comm) {
  return valid_handle(handle_kind_t::comm, comm) ? Error{} : error(int(Err::bad_comm), comm);
}

inline Error valid_count(int count, int comm) {
  return count >= 0 ? Error{} : error(int(Err::negative_count), count, comm);
}

// The predefined types other than the two bound markers pass without a look at their record.
inline Error valid_datatype(int datatype, int comm) {
  if (datatype >= dt::byte && datatype <= dt::logical) return {};
  if (datatype == MPI_DATATYPE_NULL) return error(int(Err::null_datatype), ERR_NO_VALUE, comm);
  if (!valid_handle(handle_kind_t::datatype, datatype))
    return error(int(Err::bad_datatype), datatype, comm);
  if (datatype < dt::byte) return error(int(Err::marker_type), datatype, comm);
  if (!(row<type_rec>(datatype).flags & type_flag::committed))
    return error(int(Err::uncommitted_type), datatype, comm);
  return {};
}

// The size of the group that ranks name: the remote group of an intercommunicator.
inline int peer_group_size(int comm) {
  const comm_rec& c = comm_of(comm);
  return row<group_rec>(c.remote_group >= 0 ? c.remote_group : c.group).size;
}

inline Error valid_dest(int dest, int comm) {
  return dest == MPI_PROC_NULL || (dest >= 0 && dest < peer_group_size(comm))
             ? Error{}
             : error(int(Err::bad_dest), dest, comm);
}

inline Error valid_source(int source, int comm) {
  return source == MPI_PROC_NULL || source == MPI_ANY_SOURCE ||
                 (source >= 0 && source < peer_group_size(comm))
             ? Error{}
             : error(int(Err::bad_source), source, comm);
}

inline Error valid_send_tag(int tag, int comm) {
  return tag >= 0 && tag <= max_tag ? Error{} : error(int(Err::bad_tag), tag, comm);
}

inline Error valid_recv_tag(int tag, int comm) {
  return tag >= MPI_ANY_TAG && tag <= max_tag ? Error{} : error(int(Err::bad_tag), tag, comm);
}

// A call that takes one status refuses MPI_STATUSES_IGNORE.
inline Error single_status(const MPI_Status* status, int comm) {
  return status != MPI_STATUSES_IGNORE ? Error{}
                                       : error(int(Err::bad_status_ignore), ERR_NO_VALUE, comm);
}

}  // namespace mpi
