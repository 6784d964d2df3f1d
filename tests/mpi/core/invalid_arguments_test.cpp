// Under MPI_ERRORS_RETURN every C routine given a handle, count, rank, tag or root that is not
// valid returns an error and leaves the library usable: none crashes, none hangs, none passes.
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"

namespace {

int rank() { return harness::world_rank(); }
int size() { return harness::world_size(); }

// One call under test. The handles convert to and from int here, so a single signature serves
// handles, counts, ranks, tags and roots alike. `name` is used only in the failure message.
struct Call {
  std::string name;
  std::function<int(int bad)> run;  // the call with `bad` where one handle or number belongs
};

// Handles that name nothing: far past every table, negative, and one just freed.
std::vector<int> bad_handles(int freed) { return {1 << 20, -7, freed}; }

// MPI_Comm_dup and MPI_Comm_free are collective, so every task has to run the test that calls
// this.
int freed_comm() {
  MPI_Comm c;
  MPI_Comm_dup(MPI_COMM_WORLD, &c);
  // The free resets `c` to MPI_COMM_NULL, which would lose the number, so it is copied first. The
  // other freed_ helpers do the same.
  const int stale = c;
  MPI_Comm_free(&c);
  return stale;
}

int freed_type() {
  MPI_Datatype t;
  MPI_Type_contiguous(2, MPI_INT, &t);
  const int stale = t;
  MPI_Type_free(&t);
  return stale;
}

// The stale handle comes from a derived group of one rank, not from the group of MPI_COMM_WORLD,
// which the communicator itself goes on using.
int freed_group() {
  MPI_Group g;
  MPI_Comm_group(MPI_COMM_WORLD, &g);
  MPI_Group dup;
  // The temporary vector lives until the end of this statement, long enough for the call to read
  // its one rank.
  MPI_Group_incl(g, 1, std::vector<int>{0}.data(), &dup);
  MPI_Group_free(&g);
  const int stale = dup;
  MPI_Group_free(&dup);
  return stale;
}

int freed_op() {
  MPI_Op op;
  // A lambda without captures converts to the plain function pointer MPI wants. The operator is
  // freed without being applied, so its empty body does not matter.
  MPI_Op_create([](void*, void*, int*, MPI_Datatype*) {}, 1, &op);
  const int stale = op;
  MPI_Op_free(&op);
  return stale;
}

int freed_info() {
  MPI_Info info;
  MPI_Info_create(&info);
  const int stale = info;
  MPI_Info_free(&info);
  return stale;
}

// Each test runs with errors returned on MPI_COMM_WORLD. A call whose own communicator is bad, or
// that takes none, has no other handler to report through, so the tests rely on this one. Under
// the fatal handler that TearDown puts back, the first bad argument would end the job.
class InvalidArguments : public testing::Test {
 protected:
  void SetUp() override { MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN); }
  void TearDown() override {
    // The library is still whole: a collective over every task gives the right answer.
    int one = 1, sum = 0;
    // Each task adds 1, so four tasks must get 4. This runs before the fatal handler returns, so
    // that a failure is reported as a test failure. Being collective, it also needs all tasks to
    // run the same tests in the same order.
    EXPECT_EQ(MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD), MPI_SUCCESS);
    EXPECT_EQ(sum, size());
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
  }

  // Tries each call with each bad value. EXPECT_NE does not stop at a failure, so one run lists
  // all the pairs that wrongly succeed. `bad` is passed by value, so a routine that overwrites its
  // handle argument cannot change what the next call receives.
  static void expect_errors(const std::vector<Call>& calls, const std::vector<int>& bad) {
    for (const Call& c : calls)
      for (int b : bad) EXPECT_NE(c.run(b), MPI_SUCCESS) << c.name << " with " << b;
  }
};

// These stand at namespace scope so that the lambdas can use them without a capture.
int buf[64];
int other[64];

TEST_F(InvalidArguments, Communicators) {
  // The other arguments are ordinary ones, such as rank 0 and a count of 1, so that an error
  // points to the communicator.
  const std::vector<Call> calls = {
      {"MPI_Comm_rank",
       [](int c) {
         int r;
         return MPI_Comm_rank(c, &r);
       }},
      {"MPI_Comm_size",
       [](int c) {
         int n;
         return MPI_Comm_size(c, &n);
       }},
      {"MPI_Comm_dup",
       [](int c) {
         MPI_Comm d;
         return MPI_Comm_dup(c, &d);
       }},
      {"MPI_Comm_split",
       [](int c) {
         MPI_Comm d;
         return MPI_Comm_split(c, 0, 0, &d);
       }},
      {"MPI_Comm_group",
       [](int c) {
         MPI_Group g;
         return MPI_Comm_group(c, &g);
       }},
      {"MPI_Comm_compare",
       [](int c) {
         int r;
         // Only the first communicator is bad, so the comparison has to check it and not just the
         // valid second one.
         return MPI_Comm_compare(c, MPI_COMM_WORLD, &r);
       }},
      {"MPI_Comm_test_inter",
       [](int c) {
         int f;
         return MPI_Comm_test_inter(c, &f);
       }},
      {"MPI_Topo_test",
       [](int c) {
         int t;
         return MPI_Topo_test(c, &t);
       }},
      {"MPI_Attr_get",
       [](int c) {
         void* v;
         int f;
         return MPI_Attr_get(c, MPI_TAG_UB, &v, &f);
       }},
      {"MPI_Send", [](int c) { return MPI_Send(buf, 1, MPI_INT, 0, 0, c); }},
      {"MPI_Recv", [](int c) { return MPI_Recv(buf, 1, MPI_INT, 0, 0, c, MPI_STATUS_IGNORE); }},
      {"MPI_Isend",
       [](int c) {
         MPI_Request r;
         return MPI_Isend(buf, 1, MPI_INT, 0, 0, c, &r);
       }},
      {"MPI_Iprobe",
       [](int c) {
         int f;
         return MPI_Iprobe(0, 0, c, &f, MPI_STATUS_IGNORE);
       }},
      {"MPI_Barrier", [](int c) { return MPI_Barrier(c); }},
      {"MPI_Bcast", [](int c) { return MPI_Bcast(buf, 1, MPI_INT, 0, c); }},
      {"MPI_Allreduce", [](int c) { return MPI_Allreduce(buf, other, 1, MPI_INT, MPI_SUM, c); }},
      {"MPI_Gather", [](int c) { return MPI_Gather(buf, 1, MPI_INT, other, 1, MPI_INT, 0, c); }},
      {"MPI_Alltoall", [](int c) { return MPI_Alltoall(buf, 1, MPI_INT, other, 1, MPI_INT, c); }},
      {"MPI_Cart_create",
       [](int c) {
         // A grid of one cell fits a communicator of any size, so the dimensions give no reason to
         // refuse the call.
         int dims[1] = {1}, periods[1] = {0};
         MPI_Comm d;
         return MPI_Cart_create(c, 1, dims, periods, 0, &d);
       }},
      {"MPI_Win_create",
       [](int c) {
         MPI_Win w;
         return MPI_Win_create(buf, 4, 4, MPI_INFO_NULL, c, &w);
       }},
  };
  // The handle is freed just before the calls run. A handle table hands out the row freed last
  // first, so an object of the same kind created in between could make the stale number valid
  // again.
  expect_errors(calls, bad_handles(freed_comm()));
}

TEST_F(InvalidArguments, Datatypes) {
  const std::vector<Call> calls = {
      {"MPI_Type_size",
       [](int t) {
         int s;
         return MPI_Type_size(t, &s);
       }},
      {"MPI_Type_extent",
       [](int t) {
         MPI_Aint e;
         return MPI_Type_extent(t, &e);
       }},
      {"MPI_Type_commit", [](int t) { return MPI_Type_commit(&t); }},
      {"MPI_Type_contiguous",
       [](int t) {
         MPI_Datatype d;
         return MPI_Type_contiguous(2, t, &d);
       }},
      {"MPI_Type_vector",
       [](int t) {
         MPI_Datatype d;
         return MPI_Type_vector(2, 1, 2, t, &d);
       }},
      {"MPI_Send", [](int t) { return MPI_Send(buf, 1, t, rank(), 0, MPI_COMM_WORLD); }},
      {"MPI_Irecv",
       [](int t) {
         MPI_Request r;
         return MPI_Irecv(buf, 1, t, rank(), 0, MPI_COMM_WORLD, &r);
       }},
      {"MPI_Pack_size",
       [](int t) {
         int s;
         return MPI_Pack_size(1, t, MPI_COMM_WORLD, &s);
       }},
      {"MPI_Get_count",
       [](int t) {
         // The status is zeroed so that the call reads no indeterminate fields and the datatype is
         // the argument in question.
         MPI_Status s{};
         int n;
         return MPI_Get_count(&s, t, &n);
       }},
      {"MPI_Allreduce",
       [](int t) { return MPI_Allreduce(buf, other, 1, t, MPI_SUM, MPI_COMM_WORLD); }},
  };
  expect_errors(calls, bad_handles(freed_type()));
}

// Each kind of handle gets its own expect_errors call, because a stale number means something only
// to routines that take that kind.
TEST_F(InvalidArguments, GroupsOperatorsAndInfo) {
  expect_errors({{"MPI_Group_size",
                  [](int g) {
                    int n;
                    return MPI_Group_size(g, &n);
                  }},
                 {"MPI_Group_rank",
                  [](int g) {
                    int r;
                    return MPI_Group_rank(g, &r);
                  }},
                 {"MPI_Comm_create",
                  [](int g) {
                    MPI_Comm c;
                    return MPI_Comm_create(MPI_COMM_WORLD, g, &c);
                  }}},
                bad_handles(freed_group()));
  expect_errors({{"MPI_Allreduce",
                  [](int op) { return MPI_Allreduce(buf, other, 1, MPI_INT, op, MPI_COMM_WORLD); }},
                 {"MPI_Reduce",
                  [](int op) { return MPI_Reduce(buf, other, 1, MPI_INT, op, 0, MPI_COMM_WORLD); }},
                 {"MPI_Op_free", [](int op) { return MPI_Op_free(&op); }}},
                bad_handles(freed_op()));
  expect_errors({{"MPI_Info_set", [](int i) { return MPI_Info_set(i, "key", "value"); }},
                 {"MPI_Info_get_nkeys",
                  [](int i) {
                    int n;
                    return MPI_Info_get_nkeys(i, &n);
                  }},
                 {"MPI_Info_dup",
                  [](int i) {
                    MPI_Info d;
                    return MPI_Info_dup(i, &d);
                  }}},
                bad_handles(freed_info()));
}

TEST_F(InvalidArguments, Requests) {
  MPI_Request done;
  // The task sends to itself and posts the receive afterwards. A blocking send could wait for that
  // receive for ever, so the send has to be nonblocking.
  MPI_Isend(buf, 1, MPI_INT, rank(), 7, MPI_COMM_WORLD, &done);
  MPI_Recv(other, 1, MPI_INT, rank(), 7, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  MPI_Wait(&done, MPI_STATUS_IGNORE);
  MPI_Request stale;
  // A persistent request is inactive until it is started, so it can be freed at once with no
  // message to match it. Freeing an active request would leave the operation to finish later.
  MPI_Recv_init(buf, 1, MPI_INT, rank(), 8, MPI_COMM_WORLD, &stale);
  const int freed = stale;
  MPI_Request_free(&stale);
  const std::vector<Call> calls = {
      {"MPI_Wait", [](int r) { return MPI_Wait(&r, MPI_STATUS_IGNORE); }},
      {"MPI_Test",
       [](int r) {
         int f;
         return MPI_Test(&r, &f, MPI_STATUS_IGNORE);
       }},
      {"MPI_Start", [](int r) { return MPI_Start(&r); }},
      {"MPI_Cancel", [](int r) { return MPI_Cancel(&r); }},
      {"MPI_Request_free", [](int r) { return MPI_Request_free(&r); }},
      {"MPI_Waitall",
       [](int r) {
         // MPI_REQUEST_NULL is a legal entry that MPI_Waitall ignores, so the error has to come
         // from the second request.
         MPI_Request rs[2] = {MPI_REQUEST_NULL, r};
         return MPI_Waitall(2, rs, MPI_STATUSES_IGNORE);
       }},
  };
  expect_errors(calls, bad_handles(freed));
}

// Numbers out of range: counts, ranks, tags and roots.
TEST_F(InvalidArguments, CountsRanksTagsAndRoots) {
  // Ranks and roots are formed as n - v because negative ranks can be legal constants such as
  // MPI_PROC_NULL. With n = 4, v = -1 gives 5 and v = -2 gives 6, while the last valid rank is 3.
  const int n = size();
  const std::vector<Call> calls = {
      {"MPI_Send count", [](int v) { return MPI_Send(buf, v, MPI_INT, 0, 0, MPI_COMM_WORLD); }},
      {"MPI_Send rank", [n](int v) { return MPI_Send(buf, 1, MPI_INT, n - v, 0, MPI_COMM_WORLD); }},
      {"MPI_Send tag", [](int v) { return MPI_Send(buf, 1, MPI_INT, 0, v, MPI_COMM_WORLD); }},
      {"MPI_Irecv count",
       [](int v) {
         MPI_Request r;
         return MPI_Irecv(buf, v, MPI_INT, 0, 0, MPI_COMM_WORLD, &r);
       }},
      {"MPI_Irecv rank",
       [n](int v) {
         MPI_Request r;
         // With n = 4 this asks for ranks 6 and 7. A small negative source could be taken for
         // MPI_ANY_SOURCE, which a receive accepts.
         return MPI_Irecv(buf, 1, MPI_INT, n + 1 - v, 0, MPI_COMM_WORLD, &r);
       }},
      {"MPI_Bcast root", [n](int v) { return MPI_Bcast(buf, 1, MPI_INT, n - v, MPI_COMM_WORLD); }},
      {"MPI_Reduce root",
       [n](int v) { return MPI_Reduce(buf, other, 1, MPI_INT, MPI_SUM, n - v, MPI_COMM_WORLD); }},
      {"MPI_Allreduce count",
       [](int v) { return MPI_Allreduce(buf, other, v, MPI_INT, MPI_SUM, MPI_COMM_WORLD); }},
      {"MPI_Type_contiguous count",
       [](int v) {
         MPI_Datatype d;
         return MPI_Type_contiguous(v, MPI_INT, &d);
       }},
      {"MPI_Comm_split color",
       [](int v) {
         MPI_Comm d;
         // MPI_UNDEFINED is a legal negative color, so the bad values are shifted: v = -1 gives
         // color -4 and v = -2 gives -3.
         return MPI_Comm_split(MPI_COMM_WORLD, -v - 5, 0, &d);
       }},
      {"MPI_Group_incl rank",
       [n](int v) {
         MPI_Group world, sub;
         MPI_Comm_group(MPI_COMM_WORLD, &world);
         int ranks[1] = {n - v};
         // The result is kept so that the world group can be freed before returning. `sub` needs
         // no free, since the call is expected to create nothing.
         const int rc = MPI_Group_incl(world, 1, ranks, &sub);
         MPI_Group_free(&world);
         return rc;
       }},
  };
  // -1 and -2 make counts, tags and colours negative, and ranks n and n + 1 (or n + 2, n + 3).
  expect_errors(calls, {-1, -2});
}

// The size query of a variable belongs to the compiler: the C routine always refuses it.
TEST_F(InvalidArguments, SizeofIsRefused) {
  // Both arguments are valid, so the refusal cannot be put down to a bad pointer.
  double x = 0;
  int bytes = -1;
  const int rc = MPI_Sizeof(&x, &bytes);
  EXPECT_NE(rc, MPI_SUCCESS);
  int error_class = -1;
  // A returned code may be specific to the library, so it is mapped to its standard class before
  // the comparison. Starting at -1 shows up a class that was never set.
  MPI_Error_class(rc, &error_class);
  EXPECT_EQ(error_class, MPI_ERR_OTHER);
}

}  // namespace
