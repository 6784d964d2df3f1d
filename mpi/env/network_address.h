// The network addresses the launcher hands a task, split for the environment report and the cost
// model: "address:device" for one instance, "@n:a1,d1:a2,d2..." for striped instances.
#pragma once

namespace mpi {

// Writes the address list (joined with commas) into `addr`, the device list (joined with colons)
// into `dev` and, for striped values with MP_S_STRIPING_DBG set, the network ids into `netid`
// (32 bytes). `selector` is 1 when the value came from the library's own variable, 0 when from
// the transport library's. Every result is terminated and fits its buffer.
void getNetParam(const char* value, int selector, int task, int ntasks, char* addr, long addr_size,
                 char* dev, long dev_size, char* netid);

inline constexpr int netid_bytes = 32;

}  // namespace mpi
