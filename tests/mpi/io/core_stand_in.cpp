// What the jobs below the MPI layer need of the core that is not built into them: a transport
// failure in a datatype call stops the task.
#include <cstdlib>

#include "mpi/datatype/layout_programs.h"

namespace mpi {
[[noreturn]] void _tavo_error(int) { std::abort(); }
}  // namespace mpi
