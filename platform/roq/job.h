// A task's place in its job, and the few start-up services that the launcher gives the layers
// above it. The transport uses these to find its peers; nothing here is on a message's path.
//
// Everything is valid from the moment the library is loaded (static constructors included) and
// never changes afterwards, so no lock guards it. A program started without mpiexec is a job of
// one task on one node.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace roq {

struct Place {
  int task = 0;   // own task id, from 0
  int tasks = 1;  // tasks in the job
  int node = 0;   // this task's node, numbered from 0 in the order the host list first names them
  int nodes = 1;
  std::span<const int> node_of;     // the node of every task, by task id
  std::span<const int> node_tasks;  // the task ids on this node, rising; as in MP_COMMON_TASKS
  bool launched = false;            // false when the program was started without mpiexec
  // More tasks run on this machine than it has processors for: a waiting task should give its
  // processor away at once rather than spin.
  bool oversubscribed = false;
};

const Place& place();

// The job's random secret. Every task of the job knows it and nothing else does: it is never on a
// command line, in the environment or in output. TCP peers prove it to each other.
inline constexpr std::size_t secret_bytes = 32;
std::span<const std::byte, secret_bytes> secret();

// The address of this node's interface that a task listens on (the address of
// MP_CHILD_INET_ADDR), as text: "127.0.0.2", say.
const char* node_address();

// Every task of the job gives `mine`, of the same length everywhere, and receives all tasks'
// contributions in task order in `all` (tasks x mine.size() bytes). It goes through the launcher
// and so is meant for start-up only. Returns 0, or -1 when the job is ending.
int allgather(std::span<const std::byte> mine, std::span<std::byte> all);

// A descriptor of a memory file that the node's daemon made for its tasks: empty at first, shared
// by every task on the node, and gone with the job whatever way it ends. -1 when there is none.
int node_memory();

}  // namespace roq

namespace roq {

// The task has started MPI_Init: from now on its leaving without `note_finalizing` stops the job.
void note_started();

// MPI_Finalize has set the finalized flag: the task may now leave with any status without stopping
// the others. Does not block.
void note_finalizing();

// Stops every task of the job with `status` (the status mpiexec reports is derived from it) and
// never returns. Callable from any thread under any lock; flushes the standard streams first and
// runs no exit handlers. A second call, from another thread, waits for the first to end the task.
[[noreturn]] void stop_job(int status);

// Stops the job as stop_job does, for a task that stops because it lost a peer: its stop is a
// consequence of whatever ended that peer. `report`, the line the task would print, goes to the
// launcher instead, which prints it only when nothing else explains the stop. A task without a
// launcher prints it itself.
[[noreturn]] void stop_job_after_loss(int status, std::string_view report);

// Whether a thread of this task is stopping the job: what goes wrong meanwhile (peers that the
// stop ends first) is its consequence, not news.
bool stopping_job();

// The task made System V shared-memory segment `shmid` for its node. Should the job end before the
// segment's id is removed, the node's daemon removes it, so that no segment outlives its job.
// Segments whose creator is not a task of the node are left alone. Does not block.
void own_segment(int shmid);

}  // namespace roq
