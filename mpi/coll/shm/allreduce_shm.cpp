#include "mpi/coll/shm/allreduce_shm.h"

#include "mpi/coll/cost_model.h"
#include "mpi/coll/shm/bcast_shm.h"
#include "mpi/coll/shm/reduce_steps.h"
#include "mpi/coll/shm/settings.h"
#include "mpi/env/settings.h"

namespace mpi::coll::shm {

namespace {

constexpr std::int64_t multi_leader_bytes = 2048;

// Whether n is a power (1 or more) of m.
bool power_of(std::int64_t n, std::int64_t m) {
  std::int64_t p = m;
  while (p < n) p *= m;
  return p == n;
}

// The node's leaders: MP_S_ALLREDUCE_MULTI when it gives a count the nodes are a power of, else
// one more than the group's exact radix.
int leaders_per_node(const ccl_call_t& d, int ntasks) {
  const int r = d.radix[2];
  if (const int multi = ports_setting(_mpi_s_allreduce_multi); multi != 0) {
    const int m = std::min(ntasks, multi);
    if (m >= 2 && power_of(d.nnodes, m)) return m;
  }
  return r + 1;
}

int send_recv_partner(const ccl_call_t& d, const std::byte* from, std::byte* into,
                      std::int64_t bytes, int task) {
  Handle h = 0;
  int rc = ports.transport.send(from, bytes, ports.transport.byte, task, -d.tag, d.context_id, &h,
                                SendMode::standard, nullptr, 0, 0);
  if (rc != 0) return ports.transport.map_error(rc);
  TransferStatus st{};
  rc = ports.transport.recv(into, bytes, ports.transport.byte, task, -d.tag, d.context_id, nullptr,
                            &st, nullptr, 0, 0);
  int result = rc != 0 ? ports.transport.map_error(rc) : 0;
  std::uint32_t done = 0;
  TransferStatus sent{};
  rc = ports.transport.wait(1, &h, &done, &sent, 1);
  if (result == 0 && rc != 0) result = ports.transport.map_error(rc);
  if (result == 0 && std::int64_t(st.bytes) != bytes) {
    result = ports.core.report_unlocked(d.comm, int(Err::truncated), bytes);
  }
  return result;
}

// Several tasks of every node trade partial results with the nodes that differ from theirs in one
// digit of the node number (base m), a digit per stage; between stages the leaders' tree of the
// node combines what they received in the first block. Every node of a stage's group combines the
// same partial results in the same tree, so all tasks end with the same bits.
int allreduce_multi_leader(ccl_call_t& d, const RootedNode& node) {
  const NodeBlocks& nb = node.blocks;
  const int P = nb.ntasks, i = nb.index, N = d.nnodes;
  const int m = leaders_per_node(d, P);
  if (!power_of(N, m)) reduce_fatal(__LINE__, -1);
  const std::int64_t bytes = std::int64_t(d.count) * d.sslot.size;
  const int me = d.node_pos[d.rank];
  const int my_node = me / P;
  const bool in_place = d.sendbuf == MPI_IN_PLACE_ADDR;
  std::byte* const result = data_of(d.recvbuf, d.sslot);
  copy_bytes(nb.own().scratch, data_of(in_place ? d.recvbuf : d.sendbuf, d.sslot), bytes);

  // The operator never runs on a scratch buffer, which is only 4-byte aligned.
  Temporary acc{bytes}, in{bytes};
  const auto combine = [&](const std::byte* from, std::byte* into) {
    if (bytes == 0) return;
    copy_bytes(in.data(), from, bytes);
    copy_bytes(acc.data(), into, bytes);
    combine_into(d, in.data(), acc.data(), d.count, nullptr);
    copy_bytes(into, acc.data(), bytes);
  };
  int rc = 0;
  if (i >= m) {
    reduce_onnode_bin_pairwise(nb, P, P, combine, nullptr, bytes);
  } else {
    reduce_onnode_bin_pairwise(nb, m, P, combine, nullptr, bytes);
    for (std::int64_t s = 1; s < N; s *= m) {
      const std::int64_t group = s * m;
      const std::int64_t base = my_node / group * group;
      const int digit = int((my_node - base) / s);
      const std::int64_t partner_node = base + s * i + my_node % s;
      std::byte* into = nullptr;
      if (i == digit) {
        if (i != 0) copy_bytes(nb.own().scratch, nb.at(0).scratch, bytes);
      } else {
        into = i == 0 ? result : nb.own().scratch;
        const int task = d.node_order[partner_node * P + digit];
        const int e = send_recv_partner(d, nb.at(0).scratch, into, bytes, task);
        if (rc == 0) rc = e;
      }
      const bool into_buf = i == 0 && into == result && bytes > 0;
      reduce_onnode_bin_pairwise(nb, group == N ? P : m, m, combine, into_buf ? result : nullptr,
                                 bytes);
    }
  }
  copy_bytes(result, nb.at(0).scratch, bytes);
  _barrier_onnode(nb);
  return rc;
}

bool takes_multi_leader(const ccl_call_t& d, const NodeBlocks& nb) {
  return settings.use_13c_alg != 0 && d.radix[2] > 0 && d.radix[2] + 1 <= nb.ntasks &&
         std::int64_t(d.count) * d.sslot.size <= multi_leader_bytes;
}

}  // namespace

int allreduce_shm_general(ccl_call_t& d, const RootedNode& node, int own_task) {
  // The total goes to the first task in node order, whatever its rank.
  if (d.node_order != nullptr) d.root = d.rank_of[d.node_order[0]];
  if (d.sendbuf == MPI_IN_PLACE_ADDR) d.sendbuf = d.recvbuf;
  if (int rc = reduce_shm_alg(d, node)) return rc;
  ++d.tag;
  d.sendbuf = d.recvbuf;
  const bool leads = node.state.leader == own_task;
  const int leader_index = node.state.root_pos >= 0 ? node.state.root_pos : 0;
  return bcast_shm_alg(d, node.blocks, leads, leader_index, node.junior, 0);
}

int allreduce_shm_alg(ccl_call_t& d, const RootedNode& node, int own_task) {
  if (takes_multi_leader(d, node.blocks)) return allreduce_multi_leader(d, node);
  return allreduce_shm_general(d, node, own_task);
}

}  // namespace mpi::coll::shm
