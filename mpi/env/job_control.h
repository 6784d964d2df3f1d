// Interrupt mode, interrupt delay, statistics and bandwidth counters of the transport, for the
// application and for the library's own clients (windows and file agents).
#pragma once

#include <cstdio>

#include "mpi.h"

namespace mpi {

// 1 once the application switched interrupt mode itself or MP_CSS_INTERRUPT was set: windows and
// file agents then leave it alone.
extern int _mp_int_user_in_charge;
// Library clients that need interrupt mode; the first switches it on, the last one off.
extern int _mp_int_nb_clients;

int _mp_disableintr();
int _mp_enableintr();
int _mp_queryintr();
int _mp_queryintrdelay();
int _mp_setintrdelay(int delay);
int _mp_statistics_write(std::FILE* stream);
int _mp_statistics_zero();
// The counters and the time of day go to `result` (type and field names as in mpi.h).
int _mp_bandwidth(int handle, int mode, mpc_bandwidth_t* result);

}  // namespace mpi
