// The orderly end of a task, the job-wide abort, and the exit handler that catches a task leaving
// without MPI_Finalize.
#pragma once

namespace mpi {

// Runs at every process exit once start-up has armed it with on_exit.
void _mpi_finalize(int status, void* arg);

// The steps of finalization that belong to the rooms above the core, which fill this table when
// they start up. An empty entry has nothing to do.
struct FinalizeSteps {
  void (*detach_buffer)();          // waits for the pending buffered sends
  void (*finish_agent_commands)();  // lets the I/O agent's last commands finish
  void (*close_io_tables)();        // the agents' tables and logs
  int (*open_files)();              // files still open
  void (*unload_file_system)();     // the file-type table and the file system library
  void (*stop_shared_memory)();     // node-aware collectives
};
extern FinalizeSteps finalize_steps;

}  // namespace mpi
