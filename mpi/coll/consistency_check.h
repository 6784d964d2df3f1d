// The cross-task argument check of develop level 3: each task compares its argument record with
// its left neighbour's, then all tasks OR their error words, so every task learns whether any
// task found a problem and reports it. Runs with the global lock released.
#pragma once

#include <cstdint>

#include "mpi/coll/call.h"
#include "mpi/coll/schedule.h"

namespace mpi::coll {

// Blocking form: runs the check now; 0 or the code reported. With a schedule it appends the check
// steps, ending with the step that skips the rest of the schedule on any error, and returns 0.
int _ccl_compare(const ccl_check_t* mine, ccl_call_t& d, std::uint32_t local_err, ccl_sched_t* s);

// The code a task reports once the OR of all error words is known: its own argument error, its
// own mismatch, or 185/186 for what another task found; 0 when nothing was found anywhere.
int summary_code(std::uint32_t local_err, std::uint32_t all);

}  // namespace mpi::coll
