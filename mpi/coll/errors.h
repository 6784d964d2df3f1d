// The error codes the collectives raise, by name.
#pragma once

namespace mpi::coll {

enum class Err : int {
  none = 0,
  count = 103,  // negative count
  type_uncommitted = 109,
  internal = 114,
  truncated = 117,   // a message longer than its buffer, or a blocking receive of another length
  type_bound = 118,  // MPI_LB or MPI_UB as a datatype argument
  type_null = 123,
  bytes_differ = 126,
  op_differs = 127,
  root_differs = 128,
  intercomm = 129,      // a nonblocking collective on an intercommunicator
  null_function = 116,  // MPI_Op_create without a function
  bad_comm = 136,
  bad_type = 138,
  bad_op = 139,
  bad_root = 148,
  finalized = 151,
  predefined_op = 161,  // freeing a predefined operator
  type_differs = 153,
  no_kernel = 168,
  other_error = 185,     // another task had an argument error
  other_mismatch = 186,  // another task found a mismatch
  single_threaded = 250,
  in_place = 470,
  blocking_differs = 485,
};

constexpr int code(Err e) { return static_cast<int>(e); }

}  // namespace mpi::coll
