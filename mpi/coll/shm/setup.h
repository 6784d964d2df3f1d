// Start-up and shut-down of the shared-memory collectives, which the library core calls: the
// segment of each node, the control blocks of MPI_COMM_WORLD, the spin calibration and the
// fallback log. Each runs in the thread that initializes or finalizes the library, holding the
// global lock.
#pragma once

#include <cstdio>

namespace mpi {

// At the end of start-up, on every task, after MPI_COMM_WORLD and its node layout exist;
// collective over each node. Returns 0; shared memory may have been turned off.
int _shmcc_setup();
// At MPI_Finalize, after the world's blocks are released: detaches the segment (0, or -1).
int _shmcc_cleanup();
// At MPI_Finalize, last: the platform hooks are cleared.
int _shmcc_ke_unload();

// The fallback log, open while shared memory is on and MP_S_CCFB_LOG asks for it; null otherwise.
extern std::FILE* _mpi_shmccfb_stream;
// A shared-memory path declines a call: one line with the reason and the routine.
void shmcc_fallback_note(const char* reason, const char* routine);
// MPI_Finalize's last line, with the time as text; closes the log.
void shmcc_fallback_end(const char* time_text);

}  // namespace mpi
