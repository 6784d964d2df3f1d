// The operator record: every reduction operator, predefined or the application's, is one row of
// the operator table. Guarded by the global lock; the collectives read a row's fields into their
// descriptor while they hold it, and keep an internal reference for the call.
#pragma once

#include <cstdint>

#include "mpi/coll/reduction.h"
#include "mpi/core/handle_table.h"

namespace mpi {

struct op_rec {
  rec_header_t header;
  coll::UserFunction fn;
  std::uint32_t commute;
  std::uint32_t language;  // 1 C and Fortran; 0 a function from the C++ bindings

  static constexpr auto table_kind = handle_kind_t::op;
};
static_assert(sizeof(op_rec) <= row_bytes);

// Makes the thirteen predefined operators, handles 0 to 12: start-up, before any datatype.
namespace coll {
void _make_rfs();
}

}  // namespace mpi
