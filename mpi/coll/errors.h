// The collectives raise the library's own error codes, from the one error table.
#pragma once

#include "mpi/core/argument_names.h"
#include "mpi/core/error_table.h"

namespace mpi::coll {

using mpi::Arg;
using mpi::Err;

constexpr int code(Err e) { return static_cast<int>(e); }

}  // namespace mpi::coll
