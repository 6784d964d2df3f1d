// Communicators: construction through `_make_comm`, the calls that query, duplicate, create,
// split and free them, and the argument checks they share with the topology, attribute and
// intercommunicator calls. Guarded by the global lock; construction gives it up only inside the
// context agreement and the collectives it runs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mpi/comm/group.h"
#include "mpi/core/comm_record.h"

namespace mpi {

// The tag of the messages with which communicators are built.
inline constexpr int _systag = -2;

inline constexpr int NULL_COMM = -1;
inline constexpr int UNDEFINED_COLOR = -1;

extern std::int32_t _globid;

inline comm_rec& comm(int c) { return row<comm_rec>(c); }
inline bool valid_comm(int c) { return valid_handle(handle_kind_t::comm, c); }
inline bool is_inter(int c) { return comm(c).remote_group != -1; }
inline group_rec& local_group(int c) { return group(comm(c).group); }

// Error 136 on communicator 0, with the handle as value, unless `c` is valid.
int check_comm(int c);

// Builds a communicator over `parent` (collective over it: non-members take part and receive
// NULL_COMM). The slot array passes into the new record. Returns 0 or the error of the context
// agreement, already reported on the parent; `*newcomm` is NULL_COMM then.
int _make_comm(int skip_ctx, int parent, int group, int remote_group, int topo, int errhandler,
               int nslots, attr_slot_t* slots, int* newcomm, int user);

// Start-up, after the error handlers and keyvals: the empty, world and self groups, the context
// map, and MPI_COMM_WORLD and MPI_COMM_SELF with their names. Collective over the job.
void make_predefined_communicators();

// The next job-wide communicator id that this task hands out.
std::int32_t next_global_id();

// Frees what a communicator row owns and drops the references it holds.
void release_comm(int h);

// Workers shared with the topology, I/O and start-up code.
int _mpi_comm_dup(int c, int* newcomm, int user);
int _mpi_comm_split(int c, int color, int key, int* newcomm);

// The tasks of the ranks whose (color, key) pair in `pairs` has `color`, ordered by key, equal
// keys in rank order: the group of a split, shared by both kinds of communicator.
std::vector<std::int32_t> split_members(std::span<const std::int32_t> pairs, int color,
                                        const std::int32_t* task_of);

// The intercommunicator forms of create and split (the checks are the callers').
int intercomm_create_from_group(int inter, int g, int* newcomm);
int _mpi_intercomm_split(int inter, int color, int key, int* newcomm);

// Drops an internal reference held for the length of a call when the guard ends.
class CallRef {
 public:
  CallRef(handle_kind_t kind, int handle) : kind_(kind), handle_(handle) { take_ref(kind, handle); }
  ~CallRef() { drop_ref(kind_, handle_); }
  CallRef(const CallRef&) = delete;
  CallRef& operator=(const CallRef&) = delete;

 private:
  handle_kind_t kind_;
  int handle_;
};

// The application's communicator calls: argument checks, then the work.
int comm_size(int c, int* size);
int comm_rank(int c, int* rank);
int comm_compare(int c1, int c2, int* result);
int comm_dup(int c, int* newcomm);
int comm_create(int c, int g, int* newcomm);
int comm_split(int c, int color, int key, int* newcomm);
int comm_free(int* c);
int comm_test_inter(int c, int* flag);
int comm_remote_size(int c, int* size);
int comm_group(int c, int* g);
int comm_remote_group(int c, int* g);
int intercomm_create(int local_comm, int local_leader, int peer_comm, int remote_leader, int tag,
                     int* newintercomm);
int intercomm_merge(int inter, int high, int* newintracomm);

}  // namespace mpi
