// The operator calls: the thirteen predefined operators made at start-up, MPI_Op_create and
// MPI_Op_free. Operator records live in the library core's table; these calls run under the
// global lock the entry frame takes.
#include "mpi/coll/operators.h"
#include "mpi/coll/call.h"
#include "mpi/coll/driver.h"
#include "mpi/coll/reduction.h"
#include "mpi/core/entry_point.h"

namespace mpi::coll {

// Called once at start-up before any datatype is made: the operators come out as handles 0 to
// 12, being the first operator records.
void _make_rfs() {
  for (int op = 0; op < predefined_ops; ++op) {
    ports.records.make_op(dispatcher_of(static_cast<Op>(op)),
                          commutes(static_cast<Op>(op)) ? 1 : 0);
  }
}

}  // namespace mpi::coll

using namespace mpi::coll;

namespace {

struct OpenFrame {
  explicit OpenFrame(const char* name) : rc(ports.frame.enter(name)) {}
  OpenFrame(const OpenFrame&) = delete;
  ~OpenFrame() { ports.frame.leave(); }
  int rc;
};

}  // namespace

MPI_ENTRY(int, Op_create, MPI_User_function* function, int commute, MPI_Op* op) {
  OpenFrame call("MPI_Op_create");
  if (call.rc != 0) return call.rc;
  if (function == nullptr) return refuse(world_comm, Err::null_function);
  if (int rc = refuse_nulls(world_comm, {{op, Arg::op}})) return rc;
  *op = ports.records.make_op(reinterpret_cast<UserFunctionPtr>(function), commute);
  return 0;
}

MPI_ENTRY(int, Op_free, MPI_Op* op) {
  OpenFrame call("MPI_Op_free");
  if (call.rc != 0) return call.rc;
  if (int rc = refuse_nulls(world_comm, {{op, Arg::op}})) return rc;
  op_rec_view view;
  if (!ports.records.op(*op, &view)) return refuse(world_comm, Err::bad_op, *op);
  if (*op < predefined_ops) return refuse(world_comm, Err::predefined_op_free, *op);
  ports.records.release_op(op);
  return 0;
}
