// Error-handler objects. Rows 0 to 3 are the predefined handlers; a communicator holds one
// internal reference on its handler, and a file keeps its handler in its private communicator.
#pragma once

#include <cstdint>

#include "mpi/core/handle_table.h"

namespace mpi {

// (handle of the object, code, then the routine name, the has-value flag and the value);
// nothing it returns is used. Application handlers are variadic C functions, so every handler is
// called, and the library's own are defined, through the variadic type.
using errh_fn_t = void (*)(int* handle, int* code, ...);

enum class ErrhKind : std::uint32_t { any = 0, comm = 1, window = 2, file = 3 };

// The language of a callback-holding record: how the library calls what it holds.
enum class Language : std::uint32_t { cxx = 0, c = 1, fortran = 2 };

struct errh_rec {
  rec_header_t header;
  errh_fn_t function;
  ErrhKind errh_kind;
  Language language;

  static constexpr auto table_kind = handle_kind_t::errhandler;
};

// The predefined handlers' rows.
enum class PredefinedErrh : int { fatal = 0, returns = 1, warn = 2, cxx_throw = 3 };

}  // namespace mpi
