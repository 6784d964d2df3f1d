// The fields of the collectives' records port that datatypes and operators answer: read from
// their records under the global lock the drivers hold. Filled when the library loads; the
// communicator fields are the communicator room's.
#include "mpi/coll/call.h"
#include "mpi/coll/operators.h"
#include "mpi/coll/ports.h"
#include "mpi/core/type_record.h"

namespace mpi::coll {

namespace {

TypeStatus type_status(int h) {
  if (!valid_handle(handle_kind_t::datatype, h)) return TypeStatus::invalid;
  return type_of(h).flags & type_flag::committed ? TypeStatus::committed : TypeStatus::uncommitted;
}

void type_slot(int h, TypeSlot* s) {
  const type_rec& t = type_of(h);
  *s = TypeSlot{.layout = reinterpret_cast<const Layout*>(t.tavo_type),
                .extent = t.extent,
                .size = t.size,
                .dense = (t.flags & type_flag::dense) != 0 ? 1u : 0u,
                .true_lb = t.true_lb,
                .type = h,
                .true_extent = t.true_ub - t.true_lb};
}

// Only a predefined type and a Fortran-90 parameterized one stand for a predefined type.
int basic_type(int h) {
  if (h >= 0 && h < dt::count) return h;
  if (!valid_handle(handle_kind_t::datatype, h)) return -1;
  const type_rec& t = type_of(h);
  return t.f90_flag & f90_parameterized ? t.basic_type : -1;
}

bool op(int h, op_rec_view* v) {
  if (!valid_handle(handle_kind_t::op, h)) return false;
  const op_rec& o = row<op_rec>(h);
  *v = {o.fn, o.commute, o.language};
  return true;
}

void hold(int kind, int h) { take_ref(static_cast<handle_kind_t>(kind), h); }
void drop(int kind, int h) { drop_ref(static_cast<handle_kind_t>(kind), h); }

int make_op(UserFunctionPtr fn, int commute) {
  const int h = alloc_record(handle_kind_t::op, 1);
  op_rec& o = row<op_rec>(h);
  o.fn = fn;
  o.commute = static_cast<std::uint32_t>(commute);
  o.language = 1;
  return h;
}

void release_op(int* h) { _release(handle_kind_t::op, h); }

}  // namespace

void install_record_ports() {
  Records& r = ports.records;
  r.type_status = type_status;
  r.type_slot = type_slot;
  r.basic_type = basic_type;
  r.op = op;
  r.hold = hold;
  r.drop = drop;
  r.make_op = make_op;
  r.release_op = release_op;
}

namespace {

[[maybe_unused]] const bool installed = [] {
  install_record_ports();
  return true;
}();

}  // namespace

}  // namespace mpi::coll
