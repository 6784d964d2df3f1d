#include "mpi/coll/gather.h"

namespace mpi::coll {

namespace {

template <Exchange X>
void linear(X& x, ccl_call_t& c) {
  const auto block = [&](int i) { return at_bytes(c.recvbuf, i * c.recvcount * c.rslot.extent); };
  if (c.rank != c.root) {
    x.post_send({c.sendbuf, c.count, c.sslot.layout}, c.task_of[c.root]);
  } else {
    if (c.sendbuf != MPI_IN_PLACE_ADDR) {
      x.typed_copy(c.sendbuf, c.count, c.sslot, block(c.rank), c.recvcount, c.rslot);
    }
    for (int i = 0; i < c.size; ++i) {
      if (i == c.rank) continue;
      x.post_recv({block(i), c.recvcount, c.rslot.layout}, c.task_of[i],
                  c.recvcount * c.rslot.size);
    }
  }
  x.wait_all();
}

}  // namespace

void gather_serial(Immediate& x, ccl_call_t& c) { linear(x, c); }
void gather_serial(Scheduled& x, ccl_call_t& c) { linear(x, c); }

int gather_serial_b(ccl_call_t& c) {
  Immediate x(c);
  linear(x, c);
  return x.finish();
}

int gather_serial_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  linear(x, c);
  return x.finish();
}

}  // namespace mpi::coll
