// The one constructor of every communicator, and its destruction.
#include <cstdlib>

#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/context_id.h"
#include "mpi/comm/node_layout.h"
#include "mpi/comm/services.h"
#include "mpi/core/errhandler_record.h"
#include "mpi/core/memory.h"
#include "platform/roq/job.h"

namespace mpi {

std::int32_t _globid = 0;

namespace {

// The ids that one task hands out are its task id plus multiples of this.
constexpr std::int32_t global_id_step = 16384;

void build_layout_once(int g) {
  if (_use_permutated_list && group(g).node_order == nullptr) _mpi_gen_subpermlist(g);
}

}  // namespace

std::int32_t next_global_id() {
  const std::int32_t id = _globid;
  _globid += global_id_step;
  return id;
}

int _make_comm(int skip_ctx, int parent, int g, int remote_group, int topo, int errhandler,
               int nslots, attr_slot_t* slots, int* newcomm, int user) {
  *newcomm = NULL_COMM;
  const bool member = group(g).my_rank != UNDEFINED_RANK;
  int context = -1;
  if (!skip_ctx) {
    if (int e = agree_context(parent, member, &context)) {
      std::free(slots);
      return e;
    }
  }
  if (!member) {
    std::free(slots);
    return 0;
  }

  const int h = alloc_record(handle_kind_t::comm, user);
  *newcomm = h;
  comm_rec& c = comm(h);
  c.context_id = context;
  c.group = g;
  take_ref(handle_kind_t::group, g);
  c.remote_group = -1;
  c.topo = topo;
  take_ref(handle_kind_t::topo, topo);
  c.errhandler = errhandler;
  take_ref(handle_kind_t::errhandler, errhandler);
  c.nslots = nslots;
  c.slots = slots;
  c.coll_seq = std::uint32_t(1 - _systag);
  c.name = nullptr;
  c.junior = -1;
  c.shm_blocks = nullptr;
  c.shm_state = std::uint32_t(ShmState::none);
  c.mutex = nullptr;
  c.node_leader = 0;
  c.global_id = group(g).my_rank == 0 ? next_global_id() : -1;

  // The broadcast below renumbers its tree by node order when the group has one: every member
  // must see the same layout, whether it used this group before or not.
  build_layout_once(g);
  int e = 0;
  if (should_we_chk_perf && !skip_ctx) e = bcast_ints(&c.global_id, 1, 0, h);

  c.remote_group = remote_group;
  take_ref(handle_kind_t::group, remote_group);
  if (h == MPI_COMM_SELF_HANDLE) return e;
  c.mutex = static_cast<pthread_mutex_t*>(_mem_alloc(sizeof(pthread_mutex_t)));
  thread_call(pthread_mutex_init(c.mutex, nullptr));

  if (h != MPI_COMM_WORLD_HANDLE && remote_group == -1 && _mpi_shm_cc && group(g).max_tpn >= 2) {
    _make_junior_comm(h);
    if (_claim_and_allreduce(h) == -1)
      _exit_error(int(Err::internal_failure), __LINE__, __FILE__, -1);
  }
  return e;
}

void make_predefined_communicators() {
  _globid = roq::place().task;
  make_predefined_groups();
  init_context_list();
  int world, self;
  _make_comm(0, MPI_COMM_WORLD_HANDLE, WORLD_GROUP, -1, -1, int(PredefinedErrh::fatal), 0, nullptr,
             &world, 1);
  _make_comm(0, MPI_COMM_WORLD_HANDLE, SELF_GROUP, -1, -1, int(PredefinedErrh::fatal), 0, nullptr,
             &self, 1);
  comm_set_name(world, "MPI_COMM_WORLD");
  comm_set_name(self, "MPI_COMM_SELF");
}

void release_comm(int h) {
  comm_rec& c = comm(h);
  drop_ref(handle_kind_t::comm, c.junior);
  if (c.shm_state == std::uint32_t(ShmState::claimed)) _ctrl_struct_release(h);
  if (c.mutex != nullptr) {
    pthread_mutex_destroy(c.mutex);
    std::free(c.mutex);
    c.mutex = nullptr;
  }
  drop_ref(handle_kind_t::group, c.group);
  drop_ref(handle_kind_t::group, c.remote_group);
  drop_ref(handle_kind_t::topo, c.topo);
  drop_ref(handle_kind_t::errhandler, c.errhandler);
  // No delete function runs here, but an attribute still present holds its keyval: a private
  // duplicate, whose attributes no call deletes, would otherwise keep a freed keyval for ever.
  for (int k = 0; k < c.nslots; ++k)
    if (c.slots[k].present) drop_ref(handle_kind_t::keyval, k);
  std::free(c.slots);
  c.slots = nullptr;
  c.nslots = 0;
  // An intercommunicator whose agreement failed never had an id.
  if (!c.node_leader && c.context_id >= 0) give_back_context(c.context_id);
  std::free(c.name);
  c.name = nullptr;
}

namespace {
const bool comm_release_registered =
    (release_contents[int(handle_kind_t::comm)] = release_comm, true);
}

}  // namespace mpi
