#include "mpi/coll/barrier.h"

#include "mpi/coll/cost_model.h"

namespace mpi::coll {

namespace {

constexpr bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// In stage k each task signals the one k ahead and hears from the one k behind.
template <Exchange X, class Task>
void stages(X& x, int size, int me, Task&& task_at) {
  const Piece empty{nullptr, 0, ports.transport.byte};
  for (int k = 1; k < size && x.ok(); k *= 2) {
    x.post_send(empty, task_at((me + k) % size));
    x.recv_now(empty, task_at((me - k + size) % size), 0);
    x.wait_all();
  }
}

template <Exchange X>
void shift(X& x, ccl_call_t& c) {
  if (!two_level_barrier(c)) {
    stages(x, c.size, c.rank, [&](int r) { return c.task_of[r]; });
  } else {
    if (c.node_order == nullptr || c.node_pos == nullptr) {
      ports.core.fatal(code(Err::internal), __LINE__, "barrier.cpp", -1);
    }
    const int p = c.node_pos[c.rank], t = c.max_tpn, node = p / t, local = p % t;
    const int* order = c.node_order;
    stages(x, c.nnodes, node, [&](int other) { return order[other * t + local]; });
    stages(x, t, local, [&](int other) { return order[node * t + other]; });
  }
  x.wait_all();
}

}  // namespace

bool two_level_barrier(const ccl_call_t& c) {
  return settings.use_dsk_alg && c.max_tpn >= 2 && c.uniform != 0 &&
         (power_of_two(c.max_tpn) || (c.nnodes >= 2 && power_of_two(c.nnodes)));
}

int barrier_shft_b(ccl_call_t& c) {
  Immediate x(c);
  shift(x, c);
  return x.finish();
}

int barrier_shft_nb(ccl_call_t& c, ccl_sched_t& s) {
  Scheduled x(c, s);
  shift(x, c);
  return x.finish();
}

}  // namespace mpi::coll
