/*
 * Moves blocks of per-rank size between a root and the other tasks, one direct message per pair,
 * outwards for the scatter and inwards for the gather. The intracommunicator algorithms are
 * templates over the exchange, so one body serves the blocking and the scheduled entry points. The
 * intercommunicator forms drive an Immediate themselves and address tasks of the remote group.
 */
#include "mpi/coll/scatterv.h"

namespace mpi::coll {

namespace {

// The root's block for (or from) rank i, at its displacement in extents of the root's type.
struct RootBlocks {
  void* base;
  const std::int32_t* counts;
  const std::int32_t* displs;
  const TypeSlot& t;
  // Displacements count extents, not bytes: displacement 3 with extent 16 starts 48 bytes past the
  // base.
  Piece at(int i) const { return {at_bytes(base, displs[i] * t.extent), counts[i], t.layout}; }
};

// Counts, displacements and the send type are read at the root alone.
template <Exchange X>
void scatter_linear(X& x, ccl_call_t& c) {
  if (c.rank != c.root) {
    x.post_recv({c.recvbuf, c.recvcount, c.rslot.layout}, c.task_of[c.root],
                c.recvcount * c.rslot.size);
  } else {
    const RootBlocks b{c.sendbuf, c.sendcounts, c.displs, c.sslot};
    if (c.recvbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(b.at(c.rank).buf, c.sendcounts[c.rank], c.sslot, c.recvbuf, c.recvcount,
                   c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      // A zero count is still sent, since the receiver posts its receive whatever the count.
      if (i != c.root) x.post_send(b.at(i), c.task_of[i]);
    }
  }
  x.wait_all();
}

template <Exchange X>
void gather_linear(X& x, ccl_call_t& c) {
  if (c.rank != c.root) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.task_of[c.root]);
  } else {
    const RootBlocks b{c.recvbuf, c.recvcounts, c.displs, c.rslot};
    // In place, the root's contribution already lies at its displacement in the receive buffer.
    if (c.sendbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(c.sendbuf, c.count, c.sslot, b.at(c.rank).buf, c.recvcounts[c.rank], c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      if (i != c.root) x.post_recv(b.at(i), c.task_of[i], c.recvcounts[i] * c.rslot.size);
    }
  }
  x.wait_all();
}

}  // namespace

void scatterv_serial(Immediate& x, ccl_call_t& c) { scatter_linear(x, c); }
void scatterv_serial(Scheduled& x, ccl_call_t& c) { scatter_linear(x, c); }

int scatterv_serial_b(ccl_call_t& c) { return run_blocking<scatter_linear<Immediate>>(c); }

int scatterv_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<scatter_linear<Scheduled>>(c, s);
}

int scatterv_inter_b(ccl_call_t& c) {
  Immediate x(c);
  // The root passes MPI_ROOT_RANK and its group's other tasks MPI_PROC_NULL_RANK, which post
  // nothing; in the receiving group, root is a rank of the remote group.
  if (c.root == MPI_ROOT_RANK) {
    const RootBlocks b{c.sendbuf, c.sendcounts, c.displs, c.sslot};
    for (int i = 0; i < c.remote_size; ++i) x.post_send(b.at(i), c.remote_task_of[i]);
  } else if (c.root != MPI_PROC_NULL_RANK) {
    x.post_recv({c.recvbuf, c.recvcount, c.rslot.layout}, c.remote_task_of[c.root],
                c.recvcount * c.rslot.size);
  }
  x.wait_all();
  return x.finish();
}

int gatherv_serial_b(ccl_call_t& c) { return run_blocking<gather_linear<Immediate>>(c); }

int gatherv_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  return run_scheduled<gather_linear<Scheduled>>(c, s);
}

int gatherv_inter_b(ccl_call_t& c) {
  Immediate x(c);
  if (c.root == MPI_ROOT_RANK) {
    const RootBlocks b{c.recvbuf, c.recvcounts, c.displs, c.rslot};
    for (int i = 0; i < c.remote_size; ++i) {
      // The byte size follows each sender's own count: 5 elements of size 8 give 40.
      x.post_recv(b.at(i), c.remote_task_of[i], c.recvcounts[i] * c.rslot.size);
    }
  } else if (c.root != MPI_PROC_NULL_RANK) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.remote_task_of[c.root]);
  }
  x.wait_all();
  return x.finish();
}

}  // namespace mpi::coll
