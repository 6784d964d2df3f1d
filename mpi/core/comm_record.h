// The communicator and group records. Every communicator of the library, the application's and
// the internal ones (node leaders, a window's or a file's private one), is one `comm_rec`; its
// local and remote groups are `group_rec`s that it holds references on. Guarded by the global
// lock; collectives read them with the lock released, which is safe because rows never move and a
// communicator in use holds references on everything it names.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "mpi/core/handle_table.h"

namespace mpi {

// One attribute of a communicator, window or datatype, indexed by keyval handle.
struct attr_slot_t {
  std::uint32_t present;
  std::int64_t value;
};

struct shm_block_t;

struct comm_rec {
  rec_header_t header;
  std::int32_t context_id;    // shared by all members (and by both groups of an intercommunicator)
  std::int32_t group;         // local group; one internal reference held
  std::int32_t remote_group;  // -1 for an intracommunicator; one internal reference held
  std::int32_t topo;          // -1 when none; one internal reference held
  std::int32_t nslots;
  attr_slot_t* slots;       // owned; may be null when nslots is 0
  char* name;               // owned; null when none was set
  std::int32_t errhandler;  // one internal reference held
  std::uint32_t coll_seq;   // advanced by every collective call; starts at 1 - _systag
  std::int32_t global_id;   // job-wide id; nothing else reads it
  shm_block_t* shm_blocks;  // shared-memory control blocks, null until claimed
  std::int32_t junior;      // node-leader communicator, -1 when none
  std::uint32_t shm_state;  // ShmState
  pthread_mutex_t* mutex;   // owned; null for MPI_COMM_SELF and node-leader communicators
  // A node-leader communicator borrows its parent's context id and never gives it back; the
  // parent does, whatever became of its shared memory.
  std::uint32_t node_leader;

  static constexpr auto table_kind = handle_kind_t::comm;
};

enum class ShmState : std::uint32_t {
  none = 0,
  refused = 1,  // the node-leader communicator exists but no control blocks were claimed
  claimed = 2,  // control blocks claimed and usable
};

struct group_rec {
  rec_header_t header;
  std::int32_t size;
  std::int32_t log2size;  // ceil(log2 size), 0 for size <= 1
  std::int32_t my_rank;   // -1 when the calling task is not a member
  std::int32_t* task_of;  // rank -> task id, size entries
  std::int32_t* rank_of;  // task id -> rank (-1 outside), one per task; in task_of's allocation
  // The node layout, present once built: one allocation of 4 x size + 1 ints holds node_order,
  // node_pos, node_keys and node_starts, in that order.
  std::int32_t* node_order;   // the group's task ids in node order
  std::int32_t* node_pos;     // rank -> position in node_order
  std::int32_t* node_keys;    // node key of every task; filled in the world group only
  std::int32_t* node_starts;  // nnodes + 1 entries: where each node's tasks begin in node_order
  std::int32_t max_tpn;       // most of the group's tasks on one node
  std::int32_t nnodes;
  std::int32_t uniform;      // 1 when every node holds the same number of the group's tasks
  std::int32_t node_index;   // own index within node_slice
  std::int32_t node_ntasks;  // the group's tasks on this node
  std::int32_t* node_slice;  // into node_order, at the first task of this node
  std::int32_t my_node;      // this node's index among the group's nodes, in node order
  std::int32_t radix[3];     // tree radices for the cost model; 1, 1, 0 when none applies

  static constexpr auto table_kind = handle_kind_t::group;
};

inline constexpr int MPI_COMM_WORLD_HANDLE = 0;
inline constexpr int MPI_COMM_SELF_HANDLE = 1;

inline comm_rec& comm_of(int comm) { return row<comm_rec>(comm); }
inline group_rec& group_of(int comm) { return row<group_rec>(comm_of(comm).group); }

}  // namespace mpi
