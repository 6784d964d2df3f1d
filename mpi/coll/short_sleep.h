// Short sleeps of a waiting thread that has let go of the global lock: a sleep of a few
// microseconds that lasts about what it says.
#pragma once

#include <chrono>

namespace mpi::coll {

// Sleeps for about `length`. The kernel wakes a sleeping thread up to its timer slack late, 50
// microseconds unless the program set another, which would stretch a pause of 15 microseconds
// fourfold: the slack is narrowed for the sleep and given back after.
void short_sleep(std::chrono::microseconds length);

}  // namespace mpi::coll
