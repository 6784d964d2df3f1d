// The communicator routines of the C interface.
#include <mpi.h>

#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/entry_frame.h"
#include "mpi/core/entry_point.h"

namespace mpi {

MPI_ENTRY(int, Comm_size, MPI_Comm comm, int* size) {
  return framed("MPI_Comm_size", [&] { return comm_size(comm, size); });
}

MPI_ENTRY(int, Comm_rank, MPI_Comm comm, int* rank) {
  return framed("MPI_Comm_rank", [&] { return comm_rank(comm, rank); });
}

MPI_ENTRY(int, Comm_compare, MPI_Comm comm1, MPI_Comm comm2, int* result) {
  return framed("MPI_Comm_compare", [&] { return comm_compare(comm1, comm2, result); });
}

MPI_ENTRY(int, Comm_group, MPI_Comm comm, MPI_Group* group) {
  return framed("MPI_Comm_group", [&] { return comm_group(comm, group); });
}

MPI_ENTRY(int, Comm_dup, MPI_Comm comm, MPI_Comm* newcomm) {
  return framed("MPI_Comm_dup", [&] { return comm_dup(comm, newcomm); });
}

MPI_ENTRY(int, Comm_create, MPI_Comm comm, MPI_Group group, MPI_Comm* newcomm) {
  return framed("MPI_Comm_create", [&] { return comm_create(comm, group, newcomm); });
}

MPI_ENTRY(int, Comm_split, MPI_Comm comm, int color, int key, MPI_Comm* newcomm) {
  return framed("MPI_Comm_split", [&] { return comm_split(comm, color, key, newcomm); });
}

MPI_ENTRY(int, Comm_free, MPI_Comm* comm) {
  return framed("MPI_Comm_free", [&] { return comm_free(comm); });
}

MPI_ENTRY(int, Comm_test_inter, MPI_Comm comm, int* flag) {
  return framed("MPI_Comm_test_inter", [&] { return comm_test_inter(comm, flag); });
}

MPI_ENTRY(int, Comm_remote_size, MPI_Comm comm, int* size) {
  return framed("MPI_Comm_remote_size", [&] { return comm_remote_size(comm, size); });
}

MPI_ENTRY(int, Comm_remote_group, MPI_Comm comm, MPI_Group* group) {
  return framed("MPI_Comm_remote_group", [&] { return comm_remote_group(comm, group); });
}

MPI_ENTRY(int, Intercomm_create, MPI_Comm local_comm, int local_leader, MPI_Comm peer_comm,
          int remote_leader, int tag, MPI_Comm* newintercomm) {
  return framed("MPI_Intercomm_create", [&] {
    return intercomm_create(local_comm, local_leader, peer_comm, remote_leader, tag, newintercomm);
  });
}

MPI_ENTRY(int, Intercomm_merge, MPI_Comm intercomm, int high, MPI_Comm* newintracomm) {
  return framed("MPI_Intercomm_merge",
                [&] { return intercomm_merge(intercomm, high, newintracomm); });
}

MPI_ENTRY(int, Comm_set_name, MPI_Comm comm, const char* comm_name) {
  return framed("MPI_Comm_set_name", [&] { return comm_set_name(comm, comm_name); });
}

MPI_ENTRY(int, Comm_get_name, MPI_Comm comm, char* comm_name, int* resultlen) {
  return framed("MPI_Comm_get_name", [&] { return comm_get_name(comm, comm_name, resultlen); });
}

}  // namespace mpi
