#include "mpi/coll/ports.h"

namespace mpi::coll {

Ports ports;

}  // namespace mpi::coll
