// The task's clock: seconds from the machine's monotonic clock, which every process on one
// machine reads alike. So the clock is global, one for all tasks, exactly when the job runs on a
// single node. It never goes back and keeps running after the global clock is given up.
#pragma once

namespace roq {

// The only clock source there is.
inline constexpr int clock_monotonic = 0;

// Returns 1 when `want_global` asks for a clock that all tasks share and the job has it, else 0.
int _mp_Wtime_init(int source, int want_global);
// Gives the global clock up; _mp_Wtime goes on.
void _mp_Wtime_term();

double _mp_Wtime();
double _mp_Wtick();

}  // namespace roq
