// A one-process stand-in for the rooms below communicators: a job of `tasks` tasks seen from task
// `task`, errors recorded instead of dispatched, and collectives in which every other task gives
// what this one gives (an allreduce returns this task's data, a broadcast changes nothing), unless
// a test scripts what an allgather returns. Point-to-point calls stop the test. Only tests link
// it.
#pragma once

#include <cstdint>
#include <vector>

namespace fake {

struct Reported {
  int comm;
  int code;
  std::int64_t value;
};

// Every error reported since the last `reset`.
extern std::vector<Reported> reported;

// Empties every handle table and sets the job that roq::place() describes.
void reset(int tasks, int task);

// The last error code reported, 0 when none.
int last_code();

// What the next allgathers return, oldest first, in place of every task giving the same.
extern std::vector<std::vector<std::int32_t>> scripted_allgathers;

// Whether the collectives give up the global lock for a moment, as real ones do while they block,
// so that other threads of the task run in between.
extern bool collectives_yield;

// Whether the group of the communicator of the last broadcast had its node layout then.
extern bool bcast_saw_layout;

// A started library over the job: error handlers, groups, keyvals, the context map, and
// MPI_COMM_WORLD and MPI_COMM_SELF built as start-up builds them; all marked predefined.
void start(int tasks, int task);

// Live rows of every kind, to compare before and after.
std::vector<std::uint32_t> live_counts();

}  // namespace fake
