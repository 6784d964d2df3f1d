#include "mpi/coll/shm/barrier_shm.h"

#include <algorithm>

#include "mpi/coll/barrier.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/shm/node_leaders.h"
#include "mpi/coll/shm/settings.h"
#include "mpi/core/comm_record.h"
#include "mpi/env/settings.h"

namespace mpi::coll::shm {

namespace {

constexpr int max_depth = 10;
constexpr int weights = max_depth + 1;

// The radix form's messages are empty: light-weight where the transport has that path.
bool light_weight() {
  return ports.transport.light_weight != nullptr && ports.transport.light_weight();
}

int send_empty(const ccl_call_t& d, int task) {
  const Transport& t = ports.transport;
  const int rc = light_weight() ? t.send_lw(nullptr, 0, task, -d.tag, d.context_id)
                                : t.send(nullptr, 0, t.byte, task, -d.tag, d.context_id, nullptr,
                                         SendMode::standard, nullptr, 0, 0);
  return rc == 0 ? 0 : t.map_error(rc);
}

int recv_empty(const ccl_call_t& d, int task) {
  const Transport& t = ports.transport;
  TransferStatus st{};
  const int rc = light_weight() ? t.recv_lw(nullptr, 0, t.byte, task, -d.tag, d.context_id, &st)
                                : t.recv(nullptr, 0, t.byte, task, -d.tag, d.context_id, nullptr,
                                         &st, nullptr, 0, 0);
  if (rc != 0) return t.map_error(rc);
  if (st.bytes != 0) return ports.core.report_unlocked(d.comm, int(Err::truncated), 0);
  return 0;
}

// Port i of every node tells the node at distance c x i + dist that its own node and every node
// it has heard of have arrived; the partial node barrier merges what the ports heard before the
// next send, and the full one releases the node once all nodes are covered.
int barrier_radix(ccl_call_t& d, const NodeBlocks& nb, RadixShape shape) {
  const int T = nb.ntasks, i = nb.index, N = d.nnodes, R = shape.ports, a = shape.depth;
  const int p = d.node_pos[d.rank];
  const int node = p / T;
  if (i >= R) {
    _barrier_onnode(nb);
    return 0;
  }
  if (N < 2) {
    _barrier_onnode(nb);
    return 0;
  }
  std::int64_t w[weights];
  int partner[weights];
  std::fill(w, w + a + 1, 1);
  _barrier_onnode_firstn(nb, R);
  std::int64_t dist = 1, covered = 1;
  const auto residue = [N](std::int64_t x) { return int(((x % N) + N) % N); };
  for (int s = 0;;) {
    const std::int64_t c = w[s % (a + 1)];
    const std::int64_t off = c * i + dist;
    if (s >= a) {
      const int q = partner[(s - a) % (a + 1)];
      if (q != p) {
        if (int rc = recv_empty(d, d.node_order[q])) return rc;
      }
      covered += w[(s - a) % (a + 1)] * R;
      if (dist < N) {
        _barrier_onnode_firstn(nb, R);
      } else if (covered >= N) {
        _barrier_onnode(nb);
      }
    }
    if (dist < N) {
      std::int64_t m = R;
      if (c * R + dist > N) m = (N - dist + c - 1) / c;
      if (i < m) {
        if (int rc = send_empty(d, d.node_order[residue(node + off) * T + i])) return rc;
        partner[s % (a + 1)] = residue(node - off) * T + i;
      } else {
        partner[s % (a + 1)] = p;
      }
      dist += c * R;
    }
    ++s;
    if (s >= a) w[s % (a + 1)] = w[(s - a) % (a + 1)] * R + w[(s - 1) % (a + 1)];
    if (covered >= N) return 0;
  }
}

}  // namespace

RadixShape barrier_radix_shape(int radix, int node_ntasks) {
  RadixShape r;
  if (settings.use_13c_alg == 0 || radix < 2) return r;
  r.ports = radix;
  if (const int multi = ports_setting(_mpi_s_barrier_multi); multi != 0) {
    r.ports = std::min(node_ntasks, multi);
  }
  r.depth = _mpi_s_barrier_alpha > 0 ? std::min(_mpi_s_barrier_alpha, max_depth) : 1;
  return r;
}

int node_leaders_barrier(int junior, std::int32_t tag) {
  return on_node_leaders(junior, tag, "barrier_shm",
                         [&](ccl_sched_t* shadow) { return _mpi_barrier(junior, shadow, 0); });
}

int barrier_shm_alg(ccl_call_t& d, const NodeBlocks& nb, int junior, RadixShape shape) {
  // The radix form runs whenever the group's barrier radix allows it, with a single port too when
  // MP_S_BARRIER_MULTI asks for one.
  if (shape.ports >= 1) return barrier_radix(d, nb, shape);
  if (nb.ntasks == 1) return d.nnodes > 1 ? node_leaders_barrier(junior, d.tag) : 0;
  int rc = 0;
  node_tree_barrier(
      nb, nb.ntasks, nb.ntasks, [](std::int32_t) {},
      [&] {
        if (d.nnodes > 1) rc = node_leaders_barrier(junior, d.tag);
      });
  return rc;
}

}  // namespace mpi::coll::shm
