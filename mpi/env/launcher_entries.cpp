// The entry points a launcher's own main program may call instead of MPI_Init: the start of
// message passing, the shutdown, and the setters for what it wants of the start.
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/env/job_start.h"
#include "tavo/tavo.h"

using namespace mpi;

extern "C" {

TAVO_EXPORTED void _mp_init_msg_passing(int caller) { mpi::_mp_init_msg_passing(caller); }

TAVO_EXPORTED int _mpzam_end() { return tavo::tavo_finalize(); }

TAVO_EXPORTED void _css_init_handler(async_error_fn function) { _error_handler = function; }

TAVO_EXPORTED void _css_init_port(int port) { the_port_number = port; }

TAVO_EXPORTED void _css_init_chk_perf(int flag) { should_we_chk_perf = flag; }

// Kept for launchers that call it at the end of start-up; there is nothing to send.
TAVO_EXPORTED void _mp_send_child_pid() {}

// Kept for callers outside the library; the library has nothing for them to do.
TAVO_EXPORTED void _mpi_cbinit() {}
TAVO_EXPORTED void delete_hw_entry() {}
}
