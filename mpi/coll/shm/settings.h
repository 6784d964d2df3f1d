// The settings of the shared-memory collectives, read once at start-up before any communicator
// claims control blocks, and only read afterwards.
#pragma once

#include <cstdint>

namespace mpi::coll::shm {

struct ShmSettings {
  bool fblog = false;                // MP_S_CCFB_LOG
  std::int64_t buf_size = 65536;     // MP_S_SHMCC_BUFSIZE: scratch bytes per block
  std::int64_t xmem_thresh = 65536;  // MP_S_SHMCC_THRESH: never above the buffer size
  int polling_time = 2000;           // MP_S_SHMCC_POLLING_TIME, microseconds
};
extern ShmSettings shm_settings;

// The smallest scratch buffer the small-message forms fit in, and the largest that leaves room
// for one block in the segment.
inline constexpr std::int64_t min_buf_size = 2048;
inline constexpr std::int64_t max_buf_size = 268434232;

// A count of ports or leaders per node (MP_S_BARRIER_MULTI and its kin): a negative one would
// leave nodes out of the exchange, so it counts as unset.
constexpr int ports_setting(int value) { return value < 0 ? 0 : value; }

// Whether the settings turn the shared-memory collectives off: MP_S_SHARED_MEMORY set, or
// MP_SHARED_MEMORY=NO without MP_S_SHMCC. `lookup` gives null for an unset variable.
bool shm_switched_off(const char* (*lookup)(const char* name));

// Reads the settings of shared-memory collectives that are on. `say` prints the notices of an
// altered buffer size or threshold (standard output at start-up).
ShmSettings read_shm_settings(const char* (*lookup)(const char* name),
                              void (*say)(const char* text));

}  // namespace mpi::coll::shm
