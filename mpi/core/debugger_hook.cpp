// What a parallel debugger reads from a task to show its message queues: the file name of the
// library that knows how to walk them, and the version of the layout that library expects. The
// debugger reads both from the task's memory by symbol name, so they are plain C data that never
// change; no lock guards them.
#include "mpi/core/entry_point.h"

extern "C" {
TAVO_EXPORTED char MPIR_dll_name[] = "libtvorvek64.so";
TAVO_EXPORTED int mpi_debug_version = 4;
}
