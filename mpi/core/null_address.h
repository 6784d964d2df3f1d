// The refusal of a null address where a routine needs an object (the arguments are named in
// argument_names.h). A routine that reports through its entry frame checks
//
//   if (Error e = call.check(required(size, Arg::size, comm))) return call.report(e);
//
// and `call.check` leaves it out at develop level 0, as it does every argument check; one that
// reports as it checks calls `refuse_null`, which does the same. Under the global lock.
#pragma once

#include "mpi/core/argument_names.h"
#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"

namespace mpi {

// The refusal of a null `argument`, for the handler of `on`: a communicator, or with `kind` a
// file or a window.
constexpr Error null_address(Arg argument, int on, handle_kind_t kind = handle_kind_t::comm) {
  return {.code = int(Err::null_address), .value = int(argument), .on = on, .kind = kind};
}

// No error, or the refusal of a null `address` for `argument`.
inline Error required(const void* address, Arg argument, int on = 0,
                      handle_kind_t kind = handle_kind_t::comm) {
  return address != nullptr ? Error{} : null_address(argument, on, kind);
}

// The same for an array that the routine reads or fills only when it has entries.
inline Error required(const void* array, int entries, Arg argument, int on = 0,
                      handle_kind_t kind = handle_kind_t::comm) {
  return array != nullptr || entries <= 0 ? Error{} : null_address(argument, on, kind);
}

// For a routine that reports as it checks: 0, or the code of the refusal, reported on `comm` with
// the lock taken back, from the normal develop level up.
inline int refuse_null(const void* address, Arg argument, int comm = 0) {
  if (address != nullptr || develop_level() == develop_level_minimum) return 0;
  return _do_error(comm, int(Err::null_address), int(argument), 1);
}

}  // namespace mpi
