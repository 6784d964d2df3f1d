// Communicators, datatypes and operators for driver tests in the threaded fake job: every task
// sees its own view of a communicator (its rank, its sequence word), as separate processes would.
#pragma once

#include <map>
#include <vector>

#include "mpi/coll/call.h"
#include "mpi/coll/schedule.h"
#include "tests/mpi/coll/fake_comm.h"
#include "tests/mpi/coll/fake_job.h"

namespace fake {

inline constexpr int comm_handle = 2;  // the communicator the tests run on
inline constexpr int int_type = 8;     // MPI_INT
inline constexpr int double_type = 14;
inline constexpr int first_derived = 60;

class Records {
 public:
  Records();
  ~Records();
  // An intracommunicator over the group.
  void intra(const Group& g);
  // An intercommunicator: tasks [0, a) form one group, [a, a + b) the other.
  void inter(int a, int b);
  // A datatype handle for a layout; `basic` for a Fortran-90 alias.
  int type(const Layout& l, bool committed = true, int basic = -1);
  int op(mpi::coll::UserFunction fn, bool commute);
  // Requests made by the nonblocking entry, for the test to wait on.
  static mpi::coll::ccl_sched_t& last_request();
};

}  // namespace fake
