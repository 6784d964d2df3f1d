// Interrupt mode, interrupt delay, statistics and bandwidth counters of the transport, for the
// application and for the library's own clients (windows and file agents).
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {
// The counters as the bandwidth call returns them, with the time of day of the call.
struct bandwidth_t {
  std::int64_t first;
  std::int64_t second;
  std::int64_t seconds;
  std::int32_t microseconds;
};
}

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
int _mp_bandwidth(int handle, int mode, bandwidth_t* result);

}  // namespace mpi
