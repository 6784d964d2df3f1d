// What the file I/O room takes from start-up, in one record: the responder list, the private
// I/O communicator and the I/O settings. Start-up fills it and calls start_file_io once; it is
// read-only afterwards, so every thread may read it without a lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace mpi {

struct IoStartup {
  std::vector<int> responders;  // world task ids, in list order (without the count)
  int io_world = -1;            // handle of the private duplicate of MPI_COMM_WORLD
  int io_context = -1;          // its context id: every agent message travels on it
  int self = 0;                 // own world task
  int tasks = 1;
  int standing_receives = 4;      // MP_S_IO_RESPONDERS
  int iolist_inc = 16384;         // MP_S_IOLIST_INC
  int dbufsize = -16;             // MP_IO_BUFFER_SIZE: bytes, or -blocks
  int errlog = 0;                 // MP_IO_ERRLOG
  int trace = 0;                  // MP_S_IO_TRACING
  std::int64_t trace_offset = 0;  // MP_S_IO_TRACINGOFFSET
  int kirz_mar = 0;               // MP_S_KIRZ_MAR, 0 to 8
  int max_callback_threads = 8;   // the transport's callback threads; 2 when it reports 0
  // Counts one more (+1) or one fewer (-1) user of the transport's interrupt mode, the count that
  // windows share: the first user switches it on, the last one off.
  void (*interrupt_users)(int delta) = nullptr;
  // The I/O log that start-up opened (private, not following links), or none.
  std::FILE* log_stream = nullptr;
};

const IoStartup& io_config();

inline int responder_count() { return int(io_config().responders.size()); }
// The world task of responder index k (from 0).
inline int responder_task(int k) { return io_config().responders[std::size_t(k)]; }
// This task's index in the responder list (from 0), or -1 when it is not a responder.
int own_responder_index();

// The internal start-up steps of file I/O: the agent tables, the data representations, the
// standing agent receives. Called once by MPI_Init after the I/O communicator exists.
void start_file_io(IoStartup startup);

// Finalize, after its barrier: lets the commands still on the callback threads finish, keeping
// the transport moving (global lock released); then empties the agent tables and closes the
// logs, and unloads the file system library.
void finish_agent_commands();
void close_io_tables();
void unload_file_system();
// Files the application left open.
int open_files();

// For tests that run the room without a started library.
void set_io_config(IoStartup startup);

}  // namespace mpi
