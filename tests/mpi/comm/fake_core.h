// A one-process stand-in for the rooms below communicators: a job of `tasks` tasks seen from task
// `task`, errors recorded instead of dispatched, and collectives over a communicator whose group
// holds this task alone (what one process can run). Only tests link it.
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

}  // namespace fake
