// The C++ classes in real jobs: the predefined objects, messages and collectives through the
// methods, and every kind of callback written in C++, called back with objects of the right class.
#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "mpi.h"

namespace {

// Exercises the MPI C++ classes from inside a running job and checks each result against the
// matching C handle, code or rank arithmetic. Most expected values come from the task's rank and
// the job size, so the tests adapt to the number of tasks, and the intercommunicator parts are
// left out with one task. Callbacks cannot hand results to a test directly: they write to
// file-level variables, which a test resets just before the call it measures. Many calls are
// collective, so the tasks must run the same tests in the same order. A test that changes the
// handler of MPI::COMM_WORLD puts ERRORS_ARE_FATAL back before it ends.
int world_rank() { return MPI::COMM_WORLD.Get_rank(); }
int world_size() { return MPI::COMM_WORLD.Get_size(); }

TEST(PredefinedObjects, HoldTheHandleOfTheCDatatypeOfTheSameName) {
  struct Pair {
    // A reference, so the comparison reads the predefined object itself and not a copy made for
    // the table.
    const MPI::Datatype& object;
    MPI_Datatype handle;
  };
  const Pair pairs[] = {
      {MPI::CHAR, MPI_CHAR},
      {MPI::SIGNED_CHAR, MPI_SIGNED_CHAR},
      {MPI::UNSIGNED_CHAR, MPI_UNSIGNED_CHAR},
      {MPI::SHORT, MPI_SHORT},
      {MPI::INT, MPI_INT},
      {MPI::LONG, MPI_LONG},
      {MPI::UNSIGNED_SHORT, MPI_UNSIGNED_SHORT},
      {MPI::UNSIGNED, MPI_UNSIGNED},
      {MPI::UNSIGNED_LONG, MPI_UNSIGNED_LONG},
      {MPI::FLOAT, MPI_FLOAT},
      {MPI::DOUBLE, MPI_DOUBLE},
      {MPI::LONG_DOUBLE, MPI_LONG_DOUBLE},
      {MPI::BYTE, MPI_BYTE},
      {MPI::PACKED, MPI_PACKED},
      {MPI::WCHAR, MPI_WCHAR},
      {MPI::UNSIGNED_LONG_LONG, MPI_UNSIGNED_LONG_LONG},
      {MPI::FLOAT_INT, MPI_FLOAT_INT},
      {MPI::DOUBLE_INT, MPI_DOUBLE_INT},
      {MPI::LONG_INT, MPI_LONG_INT},
      {MPI::TWOINT, MPI_2INT},
      {MPI::SHORT_INT, MPI_SHORT_INT},
      {MPI::LONG_DOUBLE_INT, MPI_LONG_DOUBLE_INT},
      {MPI::INTEGER, MPI_INTEGER},
      {MPI::REAL, MPI_REAL},
      {MPI::DOUBLE_PRECISION, MPI_DOUBLE_PRECISION},
      {MPI::F_COMPLEX, MPI_COMPLEX},
      {MPI::LOGICAL, MPI_LOGICAL},
      {MPI::CHARACTER, MPI_CHARACTER},
      {MPI::TWOREAL, MPI_2REAL},
      {MPI::TWODOUBLE_PRECISION, MPI_2DOUBLE_PRECISION},
      {MPI::TWOINTEGER, MPI_2INTEGER},
      {MPI::TWOF_COMPLEX, MPI_2COMPLEX},
      {MPI::INTEGER1, MPI_INTEGER1},
      {MPI::INTEGER2, MPI_INTEGER2},
      {MPI::INTEGER4, MPI_INTEGER4},
      {MPI::INTEGER8, MPI_INTEGER8},
      {MPI::REAL4, MPI_REAL4},
      {MPI::REAL8, MPI_REAL8},
      {MPI::REAL16, MPI_REAL16},
      {MPI::LOGICAL1, MPI_LOGICAL1},
      {MPI::LOGICAL2, MPI_LOGICAL2},
      {MPI::LOGICAL4, MPI_LOGICAL4},
      {MPI::LOGICAL8, MPI_LOGICAL8},
      {MPI::F_DOUBLE_COMPLEX, MPI_DOUBLE_COMPLEX},
      {MPI::F_COMPLEX8, MPI_COMPLEX8},
      {MPI::F_COMPLEX16, MPI_COMPLEX16},
      {MPI::F_COMPLEX32, MPI_COMPLEX32},
      {MPI::UB, MPI_UB},
      {MPI::LB, MPI_LB},
      {MPI::DATATYPE_NULL, MPI_DATATYPE_NULL},
  };
  for (const Pair& p : pairs) EXPECT_EQ(MPI_Datatype(p.object), p.handle);
  // The one exception: the C++ name keeps the row of MPI_LONG_LONG_INT.
  EXPECT_EQ(MPI_Datatype(MPI::LONG_LONG), MPI_LONG_LONG_INT);
  EXPECT_EQ(MPI_Comm(MPI::COMM_WORLD), MPI_COMM_WORLD);
  EXPECT_EQ(MPI_Comm(MPI::COMM_SELF), MPI_COMM_SELF);
  EXPECT_EQ(MPI_Op(MPI::REPLACE), MPI_REPLACE);
  EXPECT_EQ(MPI_Errhandler(MPI::ERRORS_RETURN), MPI_ERRORS_RETURN);
  EXPECT_EQ(MPI::IN_PLACE, MPI_IN_PLACE);
}

TEST(Messages, ReceiveWithAndWithoutAStatus) {
  const int me = world_rank(), n = world_size();
  // Adding n - 1 instead of subtracting 1 keeps the left operand of % from going negative. With 4
  // tasks, task 0 gets next 1 and prev 3; with one task both are 0 and the task sends to itself.
  const int next = (me + 1) % n, prev = (me + n - 1) % n;
  // The send is nonblocking because every task sends before it receives: with a blocking send the
  // whole ring could wait on itself. The variable me must stay unchanged until the Wait below.
  MPI::Request sent = MPI::COMM_WORLD.Isend(&me, 1, MPI::INT, next, 7);
  int got = -1;
  MPI::Status status;
  MPI::COMM_WORLD.Recv(&got, 1, MPI::INT, prev, 7, status);
  EXPECT_EQ(got, prev);
  EXPECT_EQ(status.Get_source(), prev);
  EXPECT_EQ(status.Get_tag(), 7);
  EXPECT_EQ(status.Get_count(MPI::INT), 1);
  sent.Wait();
  EXPECT_EQ(sent, MPI::REQUEST_NULL);

  // The value goes back the way it came: got holds prev and is sent to prev, while next returns
  // what it received, which is this task's own rank.
  MPI::COMM_WORLD.Sendrecv_replace(&got, 1, MPI::INT, prev, 8, next, 8);
  EXPECT_EQ(got, me);
}

TEST(Communicators, CloneHandsOutAHeapObjectOfItsOwnClassWithANewHandle) {
  MPI::Intracomm& clone = MPI::COMM_WORLD.Clone();
  EXPECT_NE(MPI_Comm(clone), MPI_COMM_WORLD);
  EXPECT_EQ(MPI::Comm::Compare(clone, MPI::COMM_WORLD), MPI::CONGRUENT);
  int sum = 0, one = 1;
  // Each task contributes 1, so the sum equals the job size only if the clone really connects all
  // the tasks.
  clone.Allreduce(&one, &sum, 1, MPI::INT, MPI::SUM);
  EXPECT_EQ(sum, world_size());
  // The handle has to be copied out before the delete, because the reference is dead afterwards
  // and the handle is then the only way to reach the communicator.
  const MPI_Comm handle = clone;
  delete &clone;  // the object only: the communicator lives on
  MPI::Intracomm again(handle);
  EXPECT_EQ(again.Get_size(), world_size());
  // Free, unlike delete, releases the communicator itself and sets the object's handle to null.
  again.Free();
  EXPECT_EQ(MPI_Comm(again), MPI_COMM_NULL);
}

TEST(Communicators, CartesianPeriodsGoAsIntsAndComeBackAsBools) {
  const int dims[2] = {world_size(), 1};
  const bool periods[2] = {true, false};
  MPI::Cartcomm cart = MPI::COMM_WORLD.Create_cart(2, dims, periods, false);
  ASSERT_NE(MPI_Comm(cart), MPI_COMM_NULL);
  EXPECT_EQ(cart.Get_topology(), MPI::CART);
  // The output arrays start with values that differ from the expected ones, the periods being
  // exactly reversed, so a call that leaves them untouched fails the checks.
  int got_dims[2] = {0, 0}, coords[2] = {-1, -1};
  bool got_periods[2] = {false, true};
  cart.Get_topo(2, got_dims, got_periods, coords);
  EXPECT_THAT(got_dims, testing::ElementsAre(world_size(), 1));
  EXPECT_THAT(got_periods, testing::ElementsAre(true, false));
  // Ranks were not reordered and the grid is n by 1 in row-major order, so rank r sits at
  // coordinates (r, 0).
  EXPECT_EQ(coords[0], world_rank());

  const bool remain[2] = {true, false};
  // Only dimension 0 is kept. The dropped dimension has extent 1, so there is a single row and it
  // holds every task.
  MPI::Cartcomm row = cart.Sub(remain);
  EXPECT_EQ(row.Get_dim(), 1);
  EXPECT_EQ(row.Get_size(), world_size());

  // A handle of the wrong kind gives an object holding the null communicator.
  EXPECT_EQ(MPI_Comm(MPI::Graphcomm(MPI_Comm(cart))), MPI_COMM_NULL);
  EXPECT_EQ(MPI_Comm(MPI::Intercomm(MPI_Comm(cart))), MPI_COMM_NULL);
  // A Cartesian communicator is also an intracommunicator, so this class accepts the handle and
  // keeps it.
  EXPECT_EQ(MPI_Comm(MPI::Intracomm(MPI_Comm(cart))), MPI_Comm(cart));
  row.Free();
  cart.Free();
}

// Task 0 against the rest: sides of 1 and n - 1 tasks.
MPI::Intercomm one_against_the_rest(MPI::Intracomm& side) {
  // Collective over the world, and it needs at least two tasks. The world rank serves as the sort
  // key, so in the larger group world task r has rank r - 1. The caller must free both side and
  // the returned intercommunicator.
  const bool alone = world_rank() == 0;
  side = MPI::COMM_WORLD.Split(alone ? 0 : 1, world_rank());
  // The local leader is rank 0 of each side. The remote leader is named by its world rank: 1 as
  // seen from task 0, and 0 as seen from the others. Both sides must pass the same tag.
  return side.Create_intercomm(0, MPI::COMM_WORLD, alone ? 1 : 0, 9);
}

TEST(Intercommunicators, MergeAndAlltoallwReadTheRemoteSide) {
  if (world_size() < 2) GTEST_SKIP();
  MPI::Intracomm side;
  MPI::Intercomm inter = one_against_the_rest(side);
  ASSERT_TRUE(inter.Is_inter());
  const int remote = inter.Get_remote_size();
  EXPECT_EQ(remote, world_rank() == 0 ? world_size() - 1 : 1);

  // Alltoallw takes one datatype per remote task: on the single task's side that is n - 1.
  std::vector<int> out(remote, world_rank()), in(remote, -1), counts(remote, 1), displs(remote);
  // Alltoallw counts displacements in bytes, not in elements, since each block may have its own
  // datatype.
  for (int i = 0; i < remote; ++i) displs[i] = i * int(sizeof(int));
  std::vector<MPI::Datatype> types(remote, MPI::INT);
  inter.Alltoallw(out.data(), counts.data(), displs.data(), types.data(), in.data(), counts.data(),
                  displs.data(), types.data());
  // Blocks arrive in the order of remote ranks. For task 0, remote rank i is world task i + 1; the
  // others have one remote task, world task 0.
  for (int i = 0; i < remote; ++i) EXPECT_EQ(in[i], world_rank() == 0 ? i + 1 : 0);

  // Task 0 passes false and the others true, which puts task 0's group first. With 4 tasks the
  // merged order is 0, then 1, 2, 3, so merged ranks equal world ranks.
  MPI::Intracomm merged = inter.Merge(world_rank() != 0);
  EXPECT_FALSE(merged.Is_inter());
  EXPECT_EQ(merged.Get_size(), world_size());
  EXPECT_EQ(merged.Get_rank(), world_rank());
  merged.Free();
  inter.Free();
  side.Free();
}

// Error handlers: what class of object reached the handler, with which handle, how often.
struct Seen {
  // Stays null until a handler has run, so tests assert on it before they dereference it. A
  // type_info object lives as long as the program, so the pointer outlasts the communicator object
  // it describes.
  const std::type_info* type = nullptr;
  MPI_Comm handle = MPI_COMM_NULL;
  int code = MPI::SUCCESS;
  int calls = 0;
};
Seen seen;

void record_error(MPI::Comm& comm, int* code, ...) {
  // The parameter is a reference to a polymorphic base, so typeid gives the class of the object
  // actually passed, not MPI::Comm.
  seen.type = &typeid(comm);
  seen.handle = comm;
  seen.code = *code;
  ++seen.calls;
}

TEST(ErrorHandlers, ReceiveTheCommunicatorAsAnObjectOfItsKind) {
  MPI::Errhandler handler = MPI::Comm::Create_errhandler(record_error);
  const int dims[1] = {world_size()};
  const bool periods[1] = {false};
  MPI::Cartcomm cart = MPI::COMM_WORLD.Create_cart(1, dims, periods, false);
  MPI::Intracomm dup = MPI::COMM_WORLD.Dup();
  // A ring: node i is joined to its two neighbours (one for a single node).
  const int nodes = world_size();
  std::vector<int> index(nodes), edges;
  // The index array holds running totals of neighbours, not counts per node. For 3 nodes, edges
  // becomes 1, 2, 2, 0, 0, 1 and index 2, 4, 6. With 2 nodes both neighbours are the same task, so
  // it is entered once.
  for (int i = 0; i < nodes; ++i) {
    if (nodes > 1) edges.push_back((i + 1) % nodes);
    if (nodes > 2) edges.push_back((i + nodes - 1) % nodes);
    index[i] = int(edges.size());
  }
  MPI::Graphcomm graph = MPI::COMM_WORLD.Create_graph(nodes, index.data(), edges.data(), false);
  MPI::Intracomm side;
  MPI::Intercomm inter;
  if (world_size() >= 2) inter = one_against_the_rest(side);

  struct Case {
    // Held by base reference, so one loop can serve all the classes without slicing the objects,
    // which must outlive the table.
    MPI::Comm& comm;
    const std::type_info& expected;
  };
  std::vector<Case> cases = {{cart, typeid(MPI::Cartcomm)},
                             {graph, typeid(MPI::Graphcomm)},
                             {dup, typeid(MPI::Intracomm)}};
  if (world_size() >= 2) cases.push_back({inter, typeid(MPI::Intercomm)});
  for (Case& c : cases) {
    c.comm.Set_errhandler(handler);
    // Clears the previous round's record; otherwise a handler that did not run could pass on old
    // values.
    seen = Seen{};
    c.comm.Call_errhandler(MPI::ERR_OTHER);
    EXPECT_EQ(seen.calls, 1);
    ASSERT_NE(seen.type, nullptr);
    EXPECT_EQ(*seen.type, c.expected) << c.expected.name();
    EXPECT_EQ(seen.handle, MPI_Comm(c.comm));
    EXPECT_EQ(seen.code, MPI::ERR_OTHER);
  }

  // A real failure under the C++ handler: the handler runs once, and the method returns the code
  // that the handler saw.
  seen = Seen{};
  int out_of_range = 0;
  // Valid destinations run from 0 to size - 1, so the job size is the first rank that is out of
  // range.
  const int result = dup.Send(&out_of_range, 1, MPI::INT, world_size(), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(result, seen.code);
  EXPECT_EQ(MPI::Get_error_class(seen.code), MPI::ERR_RANK);
  // The communicator must remain usable after the error, on all tasks together.
  EXPECT_EQ(dup.Barrier(), MPI::SUCCESS);

  if (world_size() >= 2) {
    inter.Free();
    side.Free();
  }
  dup.Free();
  graph.Free();
  cart.Free();
  handler.Free();
}

// A handle that names no communicator, freed or never made, is reported to the world's handler
// by each typed constructor, as the C calls it asks would report it, and the object holds the null
// communicator.
TEST(ErrorHandlers, ATypedCommunicatorFromAHandleOfNoCommunicatorIsReported) {
  MPI::Errhandler handler = MPI::Comm::Create_errhandler(record_error);
  MPI::COMM_WORLD.Set_errhandler(handler);
  MPI::Intracomm dup = MPI::COMM_WORLD.Dup();
  // Taken before the Free, which resets the handle inside dup to null; the test needs the stale
  // number.
  const MPI_Comm freed = dup;
  dup.Free();
  const MPI_Comm never_made = 1 << 20;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // builds a temporary object and returns the handle it ended up with.
    MPI_Comm (*make)(MPI_Comm);
  };
  const Case cases[] = {
      {"Intracomm", [](MPI_Comm h) { return MPI_Comm(MPI::Intracomm(h)); }},
      {"Intercomm", [](MPI_Comm h) { return MPI_Comm(MPI::Intercomm(h)); }},
      {"Cartcomm", [](MPI_Comm h) { return MPI_Comm(MPI::Cartcomm(h)); }},
      {"Graphcomm", [](MPI_Comm h) { return MPI_Comm(MPI::Graphcomm(h)); }},
  };
  for (const Case& c : cases) {
    for (MPI_Comm h : {freed, never_made}) {
      SCOPED_TRACE(std::string(c.name) + " of handle " + std::to_string(h));
      seen = Seen{};
      EXPECT_EQ(c.make(h), MPI_COMM_NULL);
      EXPECT_EQ(seen.calls, 1);
      EXPECT_EQ(MPI::Get_error_class(seen.code), MPI::ERR_COMM);
      // A handle that names no communicator has no error handler of its own, so the world's
      // handler is called and is given the world.
      EXPECT_EQ(seen.handle, MPI_COMM_WORLD);
    }
  }
  // The world's handler is shared by all tests; leaving the recording one in place would hide
  // later failures.
  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_ARE_FATAL);
  handler.Free();
}

// An error on a communicator the program has already freed, here a truncated receive still
// pending at the free, reaches that communicator's C++ handler, and only it.
TEST(ErrorHandlers, AFreedCommunicatorsHandlerStillGetsItsObject) {
  MPI::Errhandler handler = MPI::Comm::Create_errhandler(record_error);
  MPI::Intracomm dup = MPI::COMM_WORLD.Dup();
  dup.Set_errhandler(handler);
  // Free sets the object's handle to null, so the number is saved for comparison with what the
  // handler receives.
  const MPI_Comm freed = dup;
  const int me = world_rank();
  int room = -1;
  const int two[2] = {1, 2};
  // The receive has room for one int and the matching send to the same task carries two, so the
  // message is truncated.
  MPI::Request receive = dup.Irecv(&room, 1, MPI::INT, me, 3);
  MPI::Request send = dup.Isend(two, 2, MPI::INT, me, 3);
  // MPI lets a communicator be freed with operations pending and keeps it alive internally until
  // they complete. That is why the handler can still be reached in the Wait below.
  dup.Free();
  seen = Seen{};
  const int result = receive.Wait();
  EXPECT_EQ(seen.calls, 1);
  ASSERT_NE(seen.type, nullptr);
  EXPECT_EQ(*seen.type, typeid(MPI::Intracomm));
  EXPECT_EQ(seen.handle, freed);
  EXPECT_EQ(MPI::Get_error_class(seen.code), MPI::ERR_TRUNCATE);
  EXPECT_EQ(result, seen.code);
  send.Wait();
  handler.Free();
}

// Attributes: the copy function's bool decides whether the duplicate carries the attribute.
int copies = 0, deletes = 0;

// The extra pointer is the one given to Create_keyval, here the address of the test's bool. The
// out argument is the address of the new attribute value, and it counts only when flag is set to
// true.
int copy_if_asked(const MPI::Comm& old, int, void* extra, void* in, void* out, bool& flag) {
  EXPECT_EQ(typeid(old), typeid(MPI::Intracomm));
  ++copies;
  flag = *static_cast<bool*>(extra);
  *static_cast<void**>(out) = in;
  return MPI::SUCCESS;
}

int count_delete(MPI::Comm&, int, void*, void*) {
  ++deletes;
  return MPI::SUCCESS;
}

TEST(Attributes, TheCopyFunctionsBoolFlagDecidesTheCopy) {
  for (bool keep : {true, false}) {
    // The keyval stores the address of the loop variable, so every Dup that may run the copy
    // function has to happen within this iteration.
    int keyval = MPI::Comm::Create_keyval(copy_if_asked, count_delete, &keep);
    MPI::Intracomm original = MPI::COMM_WORLD.Dup();
    static int value = 42;
    original.Set_attr(keyval, &value);
    // Reset after the setup, so that the counts cover just the second Dup and the two frees.
    copies = deletes = 0;
    MPI::Intracomm copy = original.Dup();
    EXPECT_EQ(copies, 1);
    void* got = nullptr;
    EXPECT_EQ(copy.Get_attr(keyval, &got), keep);
    if (keep) {
      EXPECT_EQ(got, &value);
    }
    copy.Free();
    original.Free();
    // The delete function runs once per communicator that carries the attribute: twice if the copy
    // took it, once if only the original has it.
    EXPECT_EQ(deletes, keep ? 2 : 1);
    MPI::Comm::Free_keyval(keyval);
  }
}

// The predefined attributes as a C++ program reads them: the window base itself, the address of
// every other value.
TEST(Attributes, PredefinedOnesAreReadAsInC) {
  int* tag_ub = nullptr;
  // Get_attr stores a pointer to the value, so the argument is the address of a pointer.
  ASSERT_TRUE(MPI::COMM_WORLD.Get_attr(MPI::TAG_UB, &tag_ub));
  EXPECT_EQ(*tag_ub, 1073741823);
  // Registering a class raises the last used code, so the attribute has to be read after this
  // call.
  const int added = MPI::Add_error_class();
  int* last = nullptr;
  ASSERT_TRUE(MPI::COMM_WORLD.Get_attr(MPI::LASTUSEDCODE, &last));
  EXPECT_EQ(*last, added);

  int slots[3] = {};
  MPI::Win win =
      MPI::Win::Create(slots, sizeof slots, sizeof(int), MPI::INFO_NULL, MPI::COMM_WORLD);
  void* base = nullptr;
  MPI::Aint* size = nullptr;
  int* unit = nullptr;
  // The base is the exception among the window attributes: what comes back is the window's
  // address, whereas size and unit come back as pointers to their values.
  EXPECT_TRUE(win.Get_attr(MPI::WIN_BASE, &base));
  EXPECT_EQ(base, slots);
  ASSERT_TRUE(win.Get_attr(MPI::WIN_SIZE, &size));
  EXPECT_EQ(*size, MPI::Aint(sizeof slots));
  ASSERT_TRUE(win.Get_attr(MPI::WIN_DISP_UNIT, &unit));
  EXPECT_EQ(*unit, int(sizeof(int)));
  win.Free();
}

int type_deletes = 0;
int count_type_delete(MPI::Datatype& type, int, void*, void*) {
  // The datatype must still be a live handle while its delete function runs.
  EXPECT_NE(MPI_Datatype(type), MPI_DATATYPE_NULL);
  ++type_deletes;
  return MPI::SUCCESS;
}

TEST(Attributes, DatatypeCallbacksReceiveADatatypeObject) {
  // DUP_FN copies the stored pointer to the duplicate, so both datatypes carry the attribute and
  // freeing them gives two deletes.
  int keyval = MPI::Datatype::Create_keyval(MPI::Datatype::DUP_FN, count_type_delete, nullptr);
  MPI::Datatype pair = MPI::INT.Create_contiguous(2);
  static int value = 5;
  pair.Set_attr(keyval, &value);
  MPI::Datatype copy = pair.Dup();
  void* got = nullptr;
  EXPECT_TRUE(copy.Get_attr(keyval, &got));
  EXPECT_EQ(got, &value);
  type_deletes = 0;
  copy.Free();
  pair.Free();
  EXPECT_EQ(type_deletes, 2);
  MPI::Datatype::Free_keyval(keyval);
}

// A reduction written in C++: the Datatype object and the length arrive as values.
void max_magnitude(const void* in, void* inout, int len, const MPI::Datatype& type) {
  EXPECT_EQ(type, MPI::INT);
  const int* a = static_cast<const int*>(in);
  int* b = static_cast<int*>(inout);
  // The strict comparison keeps the value already in b when magnitudes tie, so the sign of a tie
  // depends on the order of the operands.
  for (int i = 0; i < len; ++i) b[i] = std::abs(a[i]) > std::abs(b[i]) ? a[i] : b[i];
}

TEST(Operators, ACxxFunctionReducesLikeASerialFold) {
  MPI::Op op;
  // The second argument declares the function commutative, which lets MPI combine operands in any
  // order. That is harmless for this data: the first elements have distinct magnitudes and the
  // other two are the same on every task.
  op.Init(max_magnitude, true);
  const int me = world_rank();
  const int mine[3] = {me % 2 ? -me : me, 1, -2};
  int got[3] = {0, 0, 0};
  MPI::COMM_WORLD.Allreduce(mine, got, 3, MPI::INT, op);
  int expected = 0;
  // Repeats the reduction locally. With 4 tasks the first elements are 0, -1, 2, -3 and the
  // expected result is -3.
  for (int r = 0; r < world_size(); ++r) {
    const int v = r % 2 ? -r : r;
    if (std::abs(v) > std::abs(expected)) expected = v;
  }
  EXPECT_THAT(got, testing::ElementsAre(expected, 1, -2));
  op.Free();
}

// Generalized requests: the query function's Status object becomes the waited status.
int query_tag(void* extra, MPI::Status& status) {
  // Source, tag and the cancelled flag are all filled in here, since for a generalized request no
  // message exists to supply them.
  status.Set_source(MPI::COMM_WORLD.Get_rank());
  status.Set_tag(*static_cast<int*>(extra));
  status.Set_cancelled(false);
  return MPI::SUCCESS;
}
int freed = 0;
int count_free(void*) {
  ++freed;
  return MPI::SUCCESS;
}
int cancels = 0;
bool cancel_saw_complete = false;
int note_cancel(void*, bool complete) {
  ++cancels;
  cancel_saw_complete = complete;
  return MPI::SUCCESS;
}

TEST(GeneralizedRequests, TheQueryFunctionSetsTheStatusThatWaitReturns) {
  int tag = 321;
  freed = 0;
  // The address of tag is kept by the request and read by the query function, so tag must live
  // until the Wait has returned.
  MPI::Grequest request = MPI::Grequest::Start(query_tag, count_free, note_cancel, &tag);
  cancels = 0;
  // Starts as the opposite of what is expected, so the check for false holds only if the callback
  // really wrote it.
  cancel_saw_complete = true;
  request.Cancel();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(cancel_saw_complete);
  request.Complete();
  // Cancelling after Complete still calls the function, now with true, because the request has not
  // been waited for yet.
  request.Cancel();
  EXPECT_EQ(cancels, 2);
  EXPECT_TRUE(cancel_saw_complete);
  MPI::Status status;
  // The wait runs the query function, then the free function, and resets the request to null.
  request.Wait(status);
  EXPECT_EQ(status.Get_tag(), 321);
  EXPECT_EQ(status.Get_source(), world_rank());
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(request, MPI::REQUEST_NULL);
}

// A C++ query function that fails makes the wait fail with its code, as a C one does.
int failing_query(void*, MPI::Status&) { return MPI::ERR_OTHER; }
int quiet_free(void*) { return MPI::SUCCESS; }
int quiet_cancel(void*, bool) { return MPI::SUCCESS; }

TEST(GeneralizedRequests, AFailingQueryFunctionFailsTheWait) {
  // Under the fatal handler the failing wait would end the job before its code could be compared.
  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_RETURN);
  MPI::Grequest request = MPI::Grequest::Start(failing_query, quiet_free, quiet_cancel, nullptr);
  // Without this call the wait would block for ever, as nothing else completes a generalized
  // request.
  request.Complete();
  EXPECT_EQ(request.Wait(), MPI::ERR_OTHER);
  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_ARE_FATAL);
}

TEST(Requests, ArraysOfObjectsGoThroughArraysOfHandles) {
  const int me = world_rank(), n = world_size();
  int got[2] = {-1, -1};
  // The two directions use different tags. In a job of 2 tasks both neighbours are the same task,
  // and the tags alone tell its two messages apart.
  MPI::Request requests[4] = {
      MPI::COMM_WORLD.Irecv(&got[0], 1, MPI::INT, (me + n - 1) % n, 3),
      MPI::COMM_WORLD.Irecv(&got[1], 1, MPI::INT, (me + 1) % n, 4),
      MPI::COMM_WORLD.Isend(&me, 1, MPI::INT, (me + 1) % n, 3),
      MPI::COMM_WORLD.Isend(&me, 1, MPI::INT, (me + n - 1) % n, 4),
  };
  MPI::Status statuses[4];
  MPI::Request::Waitall(4, requests, statuses);
  EXPECT_EQ(got[0], (me + n - 1) % n);
  EXPECT_EQ(got[1], (me + 1) % n);
  // Statuses keep the order of the requests, so entry 1 belongs to the receive with tag 4.
  EXPECT_EQ(statuses[1].Get_tag(), 4);
  for (const MPI::Request& r : requests) EXPECT_EQ(r, MPI::REQUEST_NULL);
  // With every request already null there is nothing to wait for, which is reported as UNDEFINED
  // instead of an index.
  EXPECT_EQ(MPI::Request::Waitany(4, requests), MPI::UNDEFINED);
}

}  // namespace

namespace {

// Counts C refuses reach C, which reports them, instead of sizing the temporary arrays: every
// call returns the null handle and the job goes on.
TEST(Arguments, CountsThatCRefusesGiveTheNullHandle) {
  // The refused calls below must return to the test; a fatal handler would stop the job at the
  // first one.
  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_RETURN);
  const int ints[1] = {1};
  const MPI::Aint addresses[1] = {0};
  const MPI::Datatype types[1] = {MPI::INT};
  const bool flags[1] = {false};
  EXPECT_EQ(MPI::Datatype::Create_struct(-1, ints, addresses, types), MPI::DATATYPE_NULL);
  EXPECT_EQ(MPI_Comm(MPI::COMM_WORLD.Create_cart(-1, ints, flags, false)), MPI_COMM_NULL);
  // A communicator without a grid: the dimension query fails and Sub has no count to use.
  MPI::Cartcomm not_a_grid(MPI_Comm(MPI::COMM_WORLD), MPI::Comm::_Taken());
  EXPECT_EQ(MPI_Comm(not_a_grid.Sub(flags)), MPI_COMM_NULL);
  EXPECT_EQ(not_a_grid.Map(-1, ints, flags), MPI::UNDEFINED);
  MPI::COMM_WORLD.Set_errhandler(MPI::ERRORS_ARE_FATAL);
}

TEST(Layout, EveryObjectIsItsClassTableAndItsCHandle) {
  // A handle smaller than a pointer is padded to pointer alignment: with 8-byte pointers and a
  // 4-byte handle, 8 + 4 + 4 gives 16.
  EXPECT_EQ(sizeof(MPI::Intracomm), sizeof(void*) + sizeof(void*));
  EXPECT_EQ(sizeof(MPI::Datatype), sizeof(void*) + sizeof(void*));
  // The status object holds the whole C structure by value, not a handle to it.
  EXPECT_EQ(sizeof(MPI::Status), sizeof(void*) + sizeof(MPI_Status));
}

// Windows: a C++ error handler gets a Win object; a delete function gets one too.
MPI_Win seen_window = MPI_WIN_NULL;
void record_window_error(MPI::Win& win, int*, ...) { seen_window = win; }
int window_deletes = 0;
int count_window_delete(MPI::Win& win, int, void*, void*) {
  EXPECT_NE(MPI_Win(win), MPI_WIN_NULL);
  ++window_deletes;
  return MPI::SUCCESS;
}

TEST(Windows, CallbacksReceiveAWinObject) {
  int slots[2] = {-1, -1};
  MPI::Win win =
      MPI::Win::Create(slots, sizeof slots, sizeof(int), MPI::INFO_NULL, MPI::COMM_WORLD);
  MPI::Errhandler handler = MPI::Win::Create_errhandler(record_window_error);
  win.Set_errhandler(handler);
  seen_window = MPI_WIN_NULL;
  win.Call_errhandler(MPI::ERR_OTHER);
  EXPECT_EQ(seen_window, MPI_Win(win));

  // Windows cannot be duplicated, so the copy function is only a placeholder and the delete
  // function is the one under test.
  int keyval = MPI::Win::Create_keyval(MPI::Win::NULL_COPY_FN, count_window_delete, nullptr);
  win.Set_attr(keyval, slots);
  window_deletes = 0;
  // Opens the access epoch. The Put below is complete at both ends only after the second Fence, so
  // slots[1] must not be read, nor me changed, before then.
  win.Fence(0);
  const int me = world_rank(), n = world_size();
  // The target displacement 1 is scaled by the target's unit of sizeof(int), so the value lands in
  // slots[1] of the next task.
  win.Put(&me, 1, MPI::INT, (me + 1) % n, 1, 1, MPI::INT);
  win.Fence(0);
  EXPECT_EQ(slots[1], (me + n - 1) % n);
  // Freeing the window deletes its attributes, which runs the counting function once; the keyval
  // can be released after that.
  win.Free();
  EXPECT_EQ(window_deletes, 1);
  MPI::Win::Free_keyval(keyval);
  handler.Free();
}

// Switches the delete function between failing and succeeding. A window whose attribute refuses
// deletion could not be freed cleanly, so the flag must be false by then.
bool refuse_deletes = true;
int refuse_window_delete(MPI::Win&, int, void*, void*) {
  return refuse_deletes ? MPI::ERR_OTHER : MPI::SUCCESS;
}

// A window's own errors, those its private communicator checks included, reach the window's
// handler with the window.
TEST(Windows, ItsErrorsReachTheHandlerWithTheWindow) {
  int slot = 0;
  MPI::Win win = MPI::Win::Create(&slot, sizeof slot, sizeof(int), MPI::INFO_NULL, MPI::COMM_WORLD);
  MPI::Errhandler handler = MPI::Win::Create_errhandler(record_window_error);
  win.Set_errhandler(handler);
  int refusing = MPI::Win::Create_keyval(MPI::Win::NULL_COPY_FN, refuse_window_delete, nullptr);
  refuse_deletes = true;
  win.Set_attr(refusing, &slot);
  int comm_keyval =
      MPI::Comm::Create_keyval(MPI::Comm::NULL_COPY_FN, MPI::Comm::NULL_DELETE_FN, nullptr);
  MPI::Errhandler comm_handler = MPI::Comm::Create_errhandler(record_error);
  struct Case {
    const char* what;
    // The lambdas capture by reference, so the window, the keyvals and the handler must outlive
    // the table.
    std::function<int()> call;
  };
  const Case cases[] = {
      {"a delete function that fails", [&] { return win.Delete_attr(refusing); }},
      {"a keyval of communicators", [&] { return win.Delete_attr(comm_keyval); }},
      {"a handler of communicators", [&] { return win.Set_errhandler(comm_handler); }},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that a handle left by the previous one cannot satisfy the check.
    seen_window = MPI_WIN_NULL;
    EXPECT_NE(c.call(), MPI::SUCCESS) << c.what;
    EXPECT_EQ(seen_window, MPI_Win(win)) << c.what;
  }
  // The attribute stayed; its delete runs again when the window goes, and now succeeds.
  refuse_deletes = false;
  EXPECT_EQ(win.Free(), MPI::SUCCESS);
  MPI::Win::Free_keyval(refusing);
  MPI::Comm::Free_keyval(comm_keyval);
  comm_handler.Free();
  handler.Free();
}

}  // namespace
