// The communicator routines of the C interface.
#include <mpi.h>

#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/entry_frame.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/handle_table.h"
#include "mpi/core/trace_hook.h"

namespace mpi {

namespace {

// Tested before context or comm_of below, since tracing may meet handles that the call itself
// refused.
bool live(int c) { return valid_handle(handle_kind_t::comm, c); }
std::int32_t context(int c) { return comm_of(c).context_id; }
// Negates in 64 bits, where no 32-bit word can overflow, then keeps the low 32 bits: 5 becomes
// 4294967291 and 0 stays 0.
std::uint32_t negated(std::uint32_t word) { return std::uint32_t(-std::int64_t(word)); }

}  // namespace

// The pattern of the plain entries: framed takes the routine's MPI name, traced the communicator,
// and the innermost lambda calls the checked implementation, whose code is the result.
MPI_ENTRY(int, Comm_size, MPI_Comm comm, int* size) {
  return framed("MPI_Comm_size",
                [&] { return traced(comm, [&] { return comm_size(comm, size); }); });
}

MPI_ENTRY(int, Comm_rank, MPI_Comm comm, int* rank) {
  return framed("MPI_Comm_rank",
                [&] { return traced(comm, [&] { return comm_rank(comm, rank); }); });
}

MPI_ENTRY(int, Comm_compare, MPI_Comm comm1, MPI_Comm comm2, int* result) {
  return framed("MPI_Comm_compare", [&] {
    const int rc = traced(comm1, [&] { return comm_compare(comm1, comm2, result); });
    // The record has the first communicator from traced; the second one's context goes into kind.
    // The call may have failed over comm2, so it is tested again here.
    if (trace_rec_t* t = trace_record(); t && live(comm2)) t->kind = context(comm2);
    return rc;
  });
}

MPI_ENTRY(int, Comm_group, MPI_Comm comm, MPI_Group* group) {
  return framed("MPI_Comm_group",
                [&] { return traced(comm, [&] { return comm_group(comm, group); }); });
}

// Constructing entries pass the address of newcomm, because the handle is only written by the
// inner call.
MPI_ENTRY(int, Comm_dup, MPI_Comm comm, MPI_Comm* newcomm) {
  return framed("MPI_Comm_dup", [&] {
    return traced_making(comm, newcomm, [&] { return comm_dup(comm, newcomm); });
  });
}

MPI_ENTRY(int, Comm_create, MPI_Comm comm, MPI_Group group, MPI_Comm* newcomm) {
  return framed("MPI_Comm_create", [&] {
    return traced_making(comm, newcomm, [&] { return comm_create(comm, group, newcomm); });
  });
}

// A rank that gives the undefined color succeeds with a null handle in newcomm, so success here
// doesn't imply a new communicator.
MPI_ENTRY(int, Comm_split, MPI_Comm comm, int color, int key, MPI_Comm* newcomm) {
  return framed("MPI_Comm_split", [&] {
    return traced_making(comm, newcomm, [&] { return comm_split(comm, color, key, newcomm); });
  });
}

MPI_ENTRY(int, Comm_free, MPI_Comm* comm) {
  // Fills the record by hand instead of through traced. The pointer and handle are tested here
  // because comm_free makes its own checks only later.
  return framed("MPI_Comm_free", [&] {
    // The record may go with the call, so its words are read first.
    if (trace_rec_t* t = trace_record(); t && comm && live(*comm)) {
      t->context_id = context(*comm);
      // With coll_seq at 6 the word is -7 modulo 2^32, that is 4294967289.
      t->sequence = negated(comm_of(*comm).coll_seq + 1);
    }
    return comm_free(comm);
  });
}

MPI_ENTRY(int, Comm_test_inter, MPI_Comm comm, int* flag) {
  return framed("MPI_Comm_test_inter",
                [&] { return traced(comm, [&] { return comm_test_inter(comm, flag); }); });
}

MPI_ENTRY(int, Comm_remote_size, MPI_Comm comm, int* size) {
  return framed("MPI_Comm_remote_size",
                [&] { return traced(comm, [&] { return comm_remote_size(comm, size); }); });
}

MPI_ENTRY(int, Comm_remote_group, MPI_Comm comm, MPI_Group* group) {
  return framed("MPI_Comm_remote_group",
                [&] { return traced(comm, [&] { return comm_remote_group(comm, group); }); });
}

MPI_ENTRY(int, Intercomm_create, MPI_Comm local_comm, int local_leader, MPI_Comm peer_comm,
          int remote_leader, int tag, MPI_Comm* newintercomm) {
  return framed("MPI_Intercomm_create", [&] {
    // The code is kept in rc so that the extra trace words can be written after the call, once the
    // new handle exists.
    const int rc = traced_making(local_comm, newintercomm, [&] {
      return intercomm_create(local_comm, local_leader, peer_comm, remote_leader, tag,
                              newintercomm);
    });
    // The local leader alone knows the peer communicator: it moves the new context one word on.
    trace_rec_t* t = trace_record();
    // MPI gives peer_comm a meaning only at the local leader, so other ranks may pass anything and
    // their record stays as traced_making left it. The local communicator is tested before its
    // group is read.
    if (t && live(local_comm) && group_of(local_comm).my_rank == local_leader && live(peer_comm)) {
      // After a failed call the pointer may be null or the handle unset, so the tests must stay in
      // this order; reserved is then left alone, while kind is still written.
      if (newintercomm && *newintercomm != MPI_COMM_NULL && live(*newintercomm))
        t->reserved = context(*newintercomm);
      t->kind = context(peer_comm);
    }
    return rc;
  });
}

// The record is tied to the intercommunicator being merged; high goes to intercomm_merge
// unchecked.
MPI_ENTRY(int, Intercomm_merge, MPI_Comm intercomm, int high, MPI_Comm* newintracomm) {
  return framed("MPI_Intercomm_merge", [&] {
    return traced_making(intercomm, newintracomm,
                         [&] { return intercomm_merge(intercomm, high, newintracomm); });
  });
}

// Only the communicator is handed to traced; the name itself goes to comm_set_name alone.
MPI_ENTRY(int, Comm_set_name, MPI_Comm comm, const char* comm_name) {
  return framed("MPI_Comm_set_name",
                [&] { return traced(comm, [&] { return comm_set_name(comm, comm_name); }); });
}

MPI_ENTRY(int, Comm_get_name, MPI_Comm comm, char* comm_name, int* resultlen) {
  return framed("MPI_Comm_get_name", [&] {
    return traced(comm, [&] { return comm_get_name(comm, comm_name, resultlen); });
  });
}

}  // namespace mpi
