#include "mpi/datatype/type_copy.h"

#include <cstring>

#include "mpi/comm/attributes.h"
#include "mpi/core/memory.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_build.h"
#include "mpi/datatype/type_contents.h"

namespace mpi {

namespace {

constexpr auto datatype = handle_kind_t::datatype;

// A row with the old record's layout, its own block list and references, and nothing of the
// old's that is owned: no name, program, contents, I/O list or attributes yet.
int copy_layout(int old, int user) {
  const int h = alloc_record(datatype, user);
  type_rec& t = type_of(h);
  t = type_of(old);
  t.header = {.internal = 1, .user = user};
  t.name = nullptr;
  t.io_list = nullptr;
  t.contents = nullptr;
  t.slots = nullptr;
  t.nslots = 0;
  t.tavo_type = nullptr;
  if (t.blocks != nullptr) {
    const int n = (t.flags & type_flag::block_list) ? t.nblocks : 1;
    const std::size_t bytes = std::size_t(n) * sizeof(type_block_t);
    t.blocks = static_cast<type_block_t*>(_mem_alloc(bytes));
    std::memcpy(t.blocks, type_of(old).blocks, bytes);
    take_component_refs(h);
  }
  return h;
}

// Copies the attributes, then gives a committed copy its own program. On a failed copy callback
// the half-built row goes again.
int finish_copy(int old, int h, int* newtype) {
  if (const int rc = copy_attributes(old, h, AttrKind::datatype)) {
    type_of(h).header.user = 0;
    drop_ref(datatype, h);
    return rc;
  }
  if (type_of(h).flags & type_flag::committed) _mpi_make_tavo_type(h);
  *newtype = h;
  return 0;
}

}  // namespace

int _mpi_type_dup(int old, int* newtype, int user, int replica) {
  if (replica && predefined(datatype, old)) {
    *newtype = old;
    return 0;
  }
  const int h = copy_layout(old, user);
  if (!replica) {
    type_of(h).contents = contents_of_one(Combiner::dup, 0, {}, old);
  } else {
    type_of(h).contents = copy_contents(type_of(old).contents);
  }
  return finish_copy(old, h, newtype);
}

int _mpi_type_create_resized(int old, int* newtype, std::int64_t lb, std::int64_t extent,
                             int user) {
  const int h = copy_layout(old, user);
  type_rec& t = type_of(h);
  t.contents = contents_of_resized(lb, extent, old);
  t.lb = lb;
  t.ub = lb + extent;
  t.extent = extent;
  t.flags &= std::uint8_t(~(type_flag::explicit_lb | type_flag::explicit_ub));
  if (extent != t.size) {
    t.flags &= std::uint8_t(~type_flag::dense);
  } else if (t.flags & type_flag::contiguous) {
    t.flags |= type_flag::dense;
  }
  // A resized Fortran 90 type is no longer its base: reductions must not take it for one.
  t.f90_flag = 0;
  return finish_copy(old, h, newtype);
}

int make_f90_type(int base, Combiner code, std::span<const int> request, int* newtype) {
  int h;
  if (const int rc = _mpi_type_dup(base, &h, 1, 0)) return rc;
  type_rec& t = type_of(h);
  free_contents(t.contents);
  t.contents = contents_of_one(code, 0, request, dt::null);
  t.f90_flag |= f90_parameterized;
  t.flags |= type_flag::committed;
  *newtype = h;
  return 0;
}

}  // namespace mpi
