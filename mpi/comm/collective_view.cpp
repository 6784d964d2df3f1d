// How the collectives see a communicator: the fields of their records port that communicators
// own, filled when the library loads.
#include "mpi/coll/ports.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/node_layout.h"

namespace mpi {

namespace {

// A row in use, whoever holds it: internal communicators (node leaders, temporaries, private
// duplicates) carry no user reference, and the collectives run on them too.
bool live_comm(int h) {
  const handle_table_t& t = table(handle_kind_t::comm);
  if (h < 0 || std::uint32_t(h) >= t.used) return false;
  const rec_header_t& r = header(handle_kind_t::comm, h);
  return r.user != freed_mark && (r.user > 0 || r.internal > 0);
}

void fill(int h, coll::CommView* v) {
  comm_rec& c = comm(h);
  const group_rec& g = group(c.group);
  *v = {.handle = h,
        .context_id = c.context_id,
        .coll_seq = &c.coll_seq,
        .size = g.size,
        .log2size = g.log2size,
        .rank = g.my_rank,
        .task_of = g.task_of,
        .rank_of = g.rank_of,
        .inter = c.remote_group != -1,
        .remote_size = c.remote_group != -1 ? group(c.remote_group).size : 0,
        .remote_task_of = c.remote_group != -1 ? group(c.remote_group).task_of : nullptr,
        .max_tpn = g.max_tpn,
        .nnodes = g.nnodes,
        .uniform = g.uniform,
        .node_order = g.node_order,
        .node_pos = g.node_pos,
        .shm_state = c.shm_state,
        .radix = {g.radix[0], g.radix[1], g.radix[2]},
        .user_held = valid_handle(handle_kind_t::comm, h)};
}

bool view(int h, coll::CommView* v) {
  if (!live_comm(h)) return false;
  fill(h, v);
  return true;
}

void hold(int h) { take_ref(handle_kind_t::comm, h); }
void release(int h) { drop_ref(handle_kind_t::comm, h); }

// A group's layout comes from the world's, which start-up builds; before that there is none.
int node_order(int h, coll::CommView* v) {
  const int g = comm(h).group;
  if (group(g).node_order == nullptr && group(WORLD_GROUP).node_order != nullptr)
    _mpi_gen_subpermlist(g);
  fill(h, v);
  return 0;
}

[[maybe_unused]] const bool installed = [] {
  coll::ports.records.comm = view;
  coll::ports.records.hold_comm = hold;
  coll::ports.records.release_comm = release;
  coll::ports.records.node_order = node_order;
  return true;
}();

}  // namespace

}  // namespace mpi
