// The collective cost model: a start-up cost per message and per-byte costs of sending,
// exchanging, copying and reducing, from which the drivers estimate two algorithms and take the
// cheaper; and the settings that force a choice. Built once during start-up, before any other
// thread can enter, and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mpi::coll {

// One row of the model: saturation, latency, comm, exchange, copy and reduce, in that order.
enum class Column : int { saturation, latency, comm, exchange, copy, reduce };
using Row = std::array<double, 6>;

struct Model {
  double saturation = 1.0;  // kept; no algorithm reads it
  double latency = 3.0e-5;
  double comm_spb = 3.3e-8;
  double exch_spb = 2.5e-8;
  double copy_spb = 1.4e-8;
  double reduce_spb = 3.3e-8;
  Row pureshm{};  // the single-node row, all zero until the check runs
};
extern Model model;

// The costs a family's estimate uses: the single-node row when the transport's shared-memory path
// is on and the group lies on one node, the job-wide row otherwise.
struct Costs {
  double a, c, x, y, r;  // latency, comm, exchange, copy, reduce
};
Costs costs_for(int nnodes);

// Processor families that select the single-node row.
enum class Arch : int { none = 0, zenta = 6, intel = 7, amd = 8 };
Arch arch_from_cpuinfo(std::string_view text);
// Reads /proc/cpuinfo; Arch::none when it cannot be read or names no known family.
Arch probe_arch();

// The device row of the network tables for one task, before the job-wide maximum.
struct DeviceQuery {
  bool user_space;           // MP_MPI_NETWORK or MP_VORN_NETWORK set
  std::string_view devtype;  // MP_DEVTYPE, empty when unset
  std::string_view device;   // the device name parsed from the network address
};
Row device_row(const DeviceQuery& q);

// Applies an override "latency:bandwidth:exchange:saturation:copy:reduce" (microseconds and
// MB/s) to a row.
Row apply_override(Row row, std::string_view text);

// Stores the job-wide row and the single-node row. `overridden` says whether an override variable
// was set, in which case the single-node row is the job-wide one too.
void install(const Row& job_maxima, bool overridden, Arch arch);

// What a task finds for the model at start-up: its network, device and override.
struct PerformanceInputs {
  DeviceQuery device;
  const char* override_text;  // MP_CCL_TIMING_<lib>_<dev>, else MP_S_CC_TIMING; null when unset
  Arch arch;
};
// Reads them: `lookup` gives environment variables (null when unset); `parse_address` turns the
// launcher's network address string into a device name (the core's address parser). A job with
// no network address at all stops with the internal error.
PerformanceInputs performance_inputs(const char* (*lookup)(const char*),
                                     std::string (*parse_address)(const char* address, int child),
                                     const char* zamlib, const char* zamdevice,
                                     std::string& device);

// Builds the model, collectively over MPI_COMM_WORLD: the element-wise maximum of every task's
// row becomes the job's. `allreduce_max` takes that maximum over six doubles in place.
int _check_performance(const PerformanceInputs& in, int (*allreduce_max)(double* values, int n));
int allreduce_max_world(double* values, int n);

// Square root by four Newton steps from a quadratic start; no math library.
double _mpi_sqrt(double x);

// Tree radices for the node-aware barrier and broadcast over n nodes and up to maxr tasks a node.
struct Radices {
  int barrier, bcast, exact;
};
struct RadixWeights {
  int barrier_acost = 0, barrier_bcost = 0, bcast_acost = 0, bcast_bcost = 0;  // hundredths
};
Radices highradix(int n, int maxr, const RadixWeights& w = {});

// The collective settings, read once at start-up.
struct Settings {
  bool use_scr_buf = true;  // MP_CC_SCRATCH_BUF
  bool cc_debug = false;    // MP_S_CC_DEBUG
  bool use_dsk_alg = true;  // MP_S_USE_DSK_ALG
  bool dsk_debug = false;   // MP_S_DSK_DEBUG
  int barrier_alg = 0, bcast_alg = 0, reduce_alg = 0, allreduce_alg = 0;
  int allgather_alg = 0, allgatherv_alg = 0, scatter_alg = 0, gather_alg = 0, alltoall_alg = 0;
  int use_13c_alg = 1;  // MP_S_USE_13C_ALG
  std::int64_t ppbcast_min_msg_size = 262144;
  int ppbcast_param = 0;
  int bulk_xfer_enabled = 0;  // the transport's bulk-transfer path, and its smallest message
  std::int64_t bulk_min_msg_size = 0;
  int atoa_perm = 1;           // MP_S_ATOA_PERM
  int atoa_switch_point = -1;  // MP_S_ATOA_SWITCH_POINT; -1 until the eager limit is known
  int atoa_wait_thresh = 0;
  int atoa_wait_cnt = 0;
  int atoa_recv_first = 0;  // 1 yes, -1 no, 0 unset
  int atoa_ready_send = 1;
  bool shared_memory = false;  // the transport's intra-node path is on
  RadixWeights radix_weights;
};
extern Settings settings;

// Reads the settings through `lookup` (null when a variable is unset).
Settings read_settings(const char* (*lookup)(const char* name), int eager_limit);

// Which of a family's two algorithms runs.
enum class Pick : int { first, second };

// A positive selector forces the first algorithm, a negative one the second; 0 leaves it to the
// model's preference.
constexpr Pick pick(int selector, bool model_prefers_first) {
  if (selector > 0) return Pick::first;
  if (selector < 0) return Pick::second;
  return model_prefers_first ? Pick::first : Pick::second;
}

// The estimate line that MP_S_CC_DEBUG asks rank 0 for.
void print_estimates(const char* routine, const char* first, double e1, const char* second,
                     double e2);
// The line that MP_S_CC_DEBUG asks rank 0 for when a call runs through the node's shared memory.
void print_shm_choice(const char* routine);

}  // namespace mpi::coll
