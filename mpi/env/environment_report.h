// The environment report: when every task sets MP_PRINTENV, MPI_Init ends with each task's
// settings gathered to task 0 and printed one row per setting, runs of consecutive tasks with the
// same value merged into one line. A script named by MP_PRINTENV adds its output, merged alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace mpi {

// One task's snapshot, gathered to task 0 as raw bytes between tasks of the same build.
struct printenv_t {
  char banner[128];
  char hostname[65];
  char pad0[3];
  std::int32_t job_id;
  std::int32_t pid;
  std::int32_t tasks;
  char nodes[8];
  char tasks_per_node[8];
  char library[8];
  char ip_address[128];
  char window_id[128];
  char network_id[32];
  char adapter[32];
  char device[8];
  char msg_api[16];
  char libpath[4096];
  char cwd[4097];
  char pad1[3];
  std::int32_t mode64;
  std::int32_t always_one;
  char thread_scope[8];
  std::int32_t stack_size;
  char cpu_use[10];
  char adapter_use[10];
  char clock_source[8];
  char priority[24];
  std::int32_t timeout;
  std::int32_t interrupts;
  char pad2[4];
  double polling_us;
  std::int32_t buffer_mem;
  char pad3[4];
  std::int64_t max_buffer_mem;
  std::int32_t envelope;
  std::int32_t eager_limit;
  char wait_mode[8];
  std::int32_t retransmit;
  std::int32_t shared_memory;
  std::int32_t always_zero;
  char cc_scratch[8];
  std::int32_t cc_page_size;
  char pad4[8];
  char memory_affinity[8];
  std::int32_t single_thread;
  std::int32_t hints_filtered;
  char io_buffer[80];
  std::int32_t io_errlog;
  char io_nodefile[64];
  char io_tasklist[128];
  char checkpoint[8];
  char gang_scheduler[12];
  std::int32_t instances;
  char striping[40];
  std::int32_t ack_thresh;
  std::int32_t fifo_size;
  std::int32_t packet_size;
  std::int32_t packets_in_flight;
  std::int32_t rexmit_buf_size;
  std::int32_t rexmit_buf_cnt;
  std::int32_t max_atom;
  char bulk_min[16];
  char bulk_xfer[16];
  char debug_notimeout[8];
  char develop_mode[16];
  char stdin_mode[12];
  char stdout_mode[12];
  std::int32_t statistics;
  std::int32_t service_vars;
  char script[4096];
  char pad5[4];
  std::int32_t script_output_bytes;
};
static_assert(sizeof(printenv_t) == 13504);
static_assert(offsetof(printenv_t, job_id) == 196 && offsetof(printenv_t, libpath) == 576);
static_assert(offsetof(printenv_t, cwd) == 4672 && offsetof(printenv_t, mode64) == 8772);
static_assert(offsetof(printenv_t, polling_us) == 8856 &&
              offsetof(printenv_t, max_buffer_mem) == 8872);
static_assert(offsetof(printenv_t, memory_affinity) == 8928 &&
              offsetof(printenv_t, io_buffer) == 8944);
static_assert(offsetof(printenv_t, ack_thresh) == 9284 && offsetof(printenv_t, bulk_min) == 9312);
static_assert(offsetof(printenv_t, develop_mode) == 9352 && offsetof(printenv_t, script) == 9400);
static_assert(offsetof(printenv_t, script_output_bytes) == 13500);

// Gathers every task's snapshot and, on task 0, prints the report. Every task calls it. 0, or 1
// when a local resource failed.
int _mpi_printenv();

// Task 0's printing, from the gathered snapshots and script outputs (each task's slot
// `slot_bytes` long); exposed for its test.
void print_report(std::span<printenv_t> blocks, bool network_row, std::FILE* out);
// The script outputs print in rounds of one line per task; false when there is no room for the
// tasks' line cursors.
bool print_script_output(char* area, std::size_t slot_bytes, int tasks, std::FILE* out);

}  // namespace mpi
