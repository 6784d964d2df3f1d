#include "mpi/coll/allgather.h"

#include <cstdio>
#include <vector>

#include "mpi/coll/cost_model.h"

namespace mpi::coll {

namespace {

bool two_level_ring(const ccl_call_t& c) {
  return settings.use_dsk_alg && c.kind == Kind::allgather && c.max_tpn >= 2 && c.nnodes >= 2 &&
         c.uniform != 0;
}

// Each task passes on the block it received the round before; n - 1 rounds bring them all.
template <Exchange X>
void ring(X& x, ccl_call_t& c) {
  const int n = c.size;
  const auto block = [&](int b) {
    return Piece{at_bytes(c.recvbuf, b * c.recvcount * c.rslot.extent), c.recvcount,
                 c.rslot.layout};
  };
  const std::int64_t bytes = c.recvcount * c.rslot.size;
  if (c.sendbuf != MPI_IN_PLACE_ADDR) {
    x.typed_copy(c.sendbuf, c.count, c.sslot, block(c.rank).buf, c.recvcount, c.rslot);
  }
  if (!two_level_ring(c)) {
    const int r = c.rank;
    for (int i = 0; i < n - 1 && x.ok(); ++i) {
      x.post_send(block(((r - i) % n + n) % n), c.task_of[(r + 1) % n]);
      x.recv_now(block(((r - i - 1) % n + n) % n), c.task_of[(r - 1 + n) % n], bytes);
      x.wait_all();
    }
    x.wait_all();
    return;
  }
  if (c.node_order == nullptr || c.node_pos == nullptr) {
    ports.core.fatal(code(Err::internal), __LINE__, "allgather.cpp", -1);
  }
  const int p = c.node_pos[c.rank], t = c.max_tpn, nodes = c.nnodes;
  const int node = p / t, local = p % t;
  if (settings.dsk_debug && c.rank == 0)
    std::fprintf(stderr, "%s, %d\n", "running the alga pipe alg", 0);
  c.task_of = c.node_order;
  c.rank = p;
  const int* order = c.node_order;
  const auto rank_at = [&](int position) { return c.rank_of[order[position]]; };
  for (int i = 0; i < nodes - 1 && x.ok(); ++i) {
    x.post_send(block(rank_at(((node - i) % nodes + nodes) % nodes * t + local)),
                order[(node + 1) % nodes * t + local]);
    x.recv_now(block(rank_at(((node - i - 1) % nodes + nodes) % nodes * t + local)),
               order[(node - 1 + nodes) % nodes * t + local], bytes);
    x.wait_all();
  }
  // Within the node each step moves a whole column: the blocks of one local index on every node,
  // described by one merged layout and sent without a copy.
  std::vector<std::int64_t> displs(nodes);
  std::vector<std::int32_t> counts(nodes, c.recvcount);
  const auto column = [&](int l) {
    for (int k = 0; k < nodes; ++k) displs[k] = rank_at(k * t + l) * c.recvcount * c.rslot.extent;
    return ports.layouts.merge(nodes, displs.data(), counts.data(), c.rslot.layout);
  };
  const Layout* a = column(local);
  for (int i = 1; i < t && x.ok(); ++i) {
    const Layout* b = column((local - i + t) % t);
    x.post_send({c.recvbuf, 1, a}, order[node * t + (local + 1) % t]);
    x.recv_now({c.recvbuf, 1, b}, order[node * t + (local - 1 + t) % t], nodes * bytes);
    x.wait_all();
    x.release_layout(a);
    a = b;
  }
  x.release_layout(a);
  x.wait_all();
}

}  // namespace

void allgather_pipe(Immediate& x, ccl_call_t& c) { ring(x, c); }
void allgather_pipe(Scheduled& x, ccl_call_t& c) { ring(x, c); }

int allgather_pipe_b(ccl_call_t& c) {
  Immediate x(c);
  ring(x, c);
  return x.finish();
}

int allgather_pipe_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  ring(x, c);
  return x.finish();
}

}  // namespace mpi::coll
