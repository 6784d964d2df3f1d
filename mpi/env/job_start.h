// The first half of start-up: the job options are read into the transport's settings record, the
// transport is connected, the clock is chosen, the predefined objects are built and the one-sided
// handlers are registered. Runs once, under the global lock taken by MPI_Init.
#pragma once

#include <cstddef>
#include <cstdint>

// should_we_chk_perf, which a launcher sets here, is declared with the services of the
// communicators, which read it.
#include "mpi/comm/services.h"

namespace mpi {

enum class StartCaller : int { launcher_main = 1, mpi_init = 2 };

// Returns only on success; any failure has been reported and the process has exited.
void _mp_init_msg_passing(int caller);

extern "C" void _mp_send_child_pid();

enum class JobStart : int { ok = 0, failed = -1, bad_option = -2 };
int _css_init(int ntasks);

// Builds the object model: the tables and every predefined object. Collective over the job.
void _mpi_init();

// What the job options asked of the layers above the transport.
extern int _printenv_request;
extern char* _printenv_script;
extern int _printenv_global;  // every task asked for the environment report

enum class ClockSource : int { unset = -1, local = 0, global = 1 };
extern int _requested_clock_source;
extern int _wtime_global;
extern int _wtime_global_original;

using copy_fn_t = void* (*)(void* destination, const void* source, std::size_t bytes);
extern copy_fn_t _mpi_copy_normal;
extern copy_fn_t _mpi_copy_to;
extern copy_fn_t _mpi_copy_from;

extern int RMA_recv_hndlr;
extern int RMA_cmd_hndlr;
extern int cp_buf_size;
extern int _mpi_node_number;

// Set by a launcher through the exported setters before start-up.
extern int the_port_number;

// The develop level words of MP_ZAMDEVELOP and the level each sets; exposed for their test.
int develop_level_of(const char* word);

}  // namespace mpi
