/*
 * Drives the datatype calls that an application makes and checks both the returned code and what
 * reached the error handler, which the fixture records in fake::reported. Failing calls go through
 * one table-driven helper that expects exactly one report per call. Around this the tests compare
 * live_types() before and after, to show that a failed or freed type leaves no row behind. The
 * last tests attach attributes whose callbacks fail or free types, and so exercise the copying
 * paths from inside.
 */
#include "mpi/datatype/type_calls.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mpi/comm/attributes.h"
#include "mpi/core/error_table.h"
#include "mpi/core/type_record.h"
#include "tests/mpi/datatype/type_fixture.h"

namespace mpi {
namespace {

using testing_support::TypeTables;
constexpr auto datatype = handle_kind_t::datatype;

class Calls : public TypeTables {
 protected:
  // Runs a call that must fail: its code, the reported code, value and communicator.
  struct Failure {
    std::string what;
    std::function<int()> call;
    Err code;
    // A row that leaves this out expects a report without an offending value.
    std::int64_t value = ERR_NO_VALUE;
    int comm = MPI_COMM_WORLD;
  };
  // Reports are cleared before each call, so the size check counts that call alone. The ASSERT
  // leaves this helper before an empty list is indexed, which also skips the remaining rows.
  void expect_failures(const std::vector<Failure>& failures) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(f.what);
      fake::reported.clear();
      EXPECT_EQ(f.call(), int(f.code));
      ASSERT_EQ(fake::reported.size(), 1u);
      EXPECT_EQ(fake::reported[0].code, int(f.code));
      EXPECT_EQ(fake::reported[0].value, f.value);
      EXPECT_EQ(fake::reported[0].comm, f.comm);
    }
  }
  int committed(int type) {
    EXPECT_EQ(type_commit(&type), 0);
    return type;
  }
};

TEST_F(Calls, ConstructorsCheckTheirArgumentsInOrder) {
  int t = 12345;
  // The second length is negative, so the indexed row must report -2 and not the index. The struct
  // rows pass the same lengths with a wrong type, and the type is what gets reported: it is
  // checked before the lengths.
  const int bls[] = {1, -2}, displs[] = {0, 4};
  const std::int64_t adispls[] = {0, 8};
  const int types[] = {MPI_INT, MPI_PACKED}, bad_types[] = {MPI_INT, 999};
  // Several rows carry two wrong arguments to fix the order of the checks. hindexed with count -1
  // and type 999 reports the count, while indexed_block with the same pair reports the type.
  expect_failures({
      {"contiguous of MPI_PACKED", [&] { return type_contiguous(3, MPI_PACKED, &t); },
       Err::marker_type, MPI_PACKED},
      {"contiguous of null", [&] { return type_contiguous(3, MPI_DATATYPE_NULL, &t); },
       Err::null_datatype},
      {"vector count", [&] { return type_vector(-1, 1, 1, MPI_INT, &t); }, Err::negative_count, -1},
      {"vector blocklength", [&] { return type_vector(1, -3, 1, MPI_INT, &t); },
       Err::negative_blocklength, -3},
      {"indexed blocklength", [&] { return type_indexed(2, bls, displs, MPI_INT, &t); },
       Err::negative_blocklength, -2},
      {"hindexed count before type", [&] { return type_hindexed(-1, bls, adispls, 999, &t); },
       Err::negative_count, -1},
      {"indexed_block type before count",
       [&] { return type_create_indexed_block(-1, 1, displs, 999, &t); }, Err::bad_datatype, 999},
      {"struct bad type", [&] { return type_struct(2, bls, adispls, bad_types, &t); },
       Err::bad_datatype, 999},
      {"struct packed", [&] { return type_struct(2, bls, adispls, types, &t); }, Err::marker_type,
       MPI_PACKED},
      {"f90 range", [&] { return type_create_f90_real(16, 292, &t); }, Err::range_too_large, 292},
      {"match size", [&] { return type_match_size(3, 4, &t); }, Err::no_type_of_size, 4},
  });
  // None of the refused calls may touch the output handle.
  EXPECT_EQ(t, 12345);

  // A struct whose lower bound lies above its upper bound is built, refused and not kept.
  const int live = live_types();
  // LB at 8 and UB at 0 give lb 8 above ub 0, which shows only once the struct is laid out.
  const int marks[] = {1, 1};
  const std::int64_t at[] = {8, 0};
  const int markers[] = {MPI_LB, MPI_UB};
  fake::reported.clear();
  EXPECT_EQ(type_struct(2, marks, at, markers, &t), int(Err::lb_above_ub));
  // Unlike the argument failures above, this one writes the output: it becomes the null handle.
  EXPECT_EQ(t, MPI_DATATYPE_NULL);
  // The report names the handle of the discarded row, whose user count now holds the mark of a
  // freed row.
  EXPECT_EQ(type_of(int(fake::reported.at(0).value)).header.user, freed_mark);
  EXPECT_EQ(live_types(), live);
}

TEST_F(Calls, QueriesCommitAndFree) {
  std::int64_t extent = 0, lb = 0;
  int size = 0;
  ASSERT_EQ(type_size(MPI_SHORT_INT, &size), 0);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(type_extent(MPI_SHORT_INT, &extent), 0);
  EXPECT_EQ(extent, 8);
  int v;
  // The doubles lie at 0, -16 and -32, so lb is -32 and ub is 8, an extent of 40.
  ASSERT_EQ(type_vector(3, 1, -2, MPI_DOUBLE, &v), 0);
  ASSERT_EQ(type_get_extent(v, &lb, &extent), 0);
  EXPECT_EQ(lb, -32);
  EXPECT_EQ(extent, 40);

  // Committing twice registers one program.
  ASSERT_EQ(type_commit(&v), 0);
  const tavo_type_t program = type_of(v).tavo_type;
  ASSERT_EQ(type_commit(&v), 0);
  // The pointer must be unchanged; a second program would leave the first one without an owner.
  EXPECT_EQ(type_of(v).tavo_type, program);

  // A Fortran 90 type is refused by type_free like a predefined one, though under its own code and
  // without a value.
  int keep = MPI_INT, f90, uncommitted, n = 0;
  ASSERT_EQ(type_create_f90_integer(5, &f90), 0);
  ASSERT_EQ(type_contiguous(2, MPI_INT, &uncommitted), 0);
  MPI_Status status{};
  expect_failures({
      {"free predefined", [&] { return type_free(&keep); }, Err::predefined_type_free, MPI_INT},
      {"free f90", [&] { return type_free(&f90); }, Err::f90_type_free},
      {"elements of uncommitted", [&] { return get_elements(&status, uncommitted, &n); },
       Err::uncommitted_type, uncommitted},
      {"elements without status", [&] { return get_elements(MPI_STATUS_IGNORE, MPI_INT, &n); },
       Err::status_ignore_not_allowed},
  });
  // The refused free must not null the caller's handle.
  EXPECT_EQ(keep, MPI_INT);

  // A short-int pair has 6 bytes of data. Eight bytes are one whole pair, two elements, plus 2
  // bytes that complete another short: three elements.
  status.count = 8;
  ASSERT_EQ(get_elements(&status, MPI_SHORT_INT, &n), 0);
  EXPECT_EQ(n, 3);

  const int before = live_types();
  int dup;
  ASSERT_EQ(type_dup(MPI_INT, &dup), 0);
  // Even a predefined type is duplicated into a row of its own, which the free then removes.
  EXPECT_EQ(live_types(), before + 1);
  ASSERT_EQ(type_free(&dup), 0);
  EXPECT_EQ(dup, MPI_DATATYPE_NULL);
  EXPECT_EQ(live_types(), before);
}

TEST_F(Calls, EnvelopeAndContents) {
  int ni, na, nd, combiner;
  ASSERT_EQ(type_get_envelope(MPI_FLOAT_INT, &ni, &na, &nd, &combiner), 0);
  // A predefined type has no constructor arguments: all three counts and the combiner are 0.
  EXPECT_EQ(std::vector<int>({ni, na, nd, combiner}), std::vector<int>({0, 0, 0, 0}));
  int v;
  ASSERT_EQ(type_vector(2, 3, 4, MPI_INT, &v), 0);
  // Zeroed so that the check after the failures can tell that the refused calls wrote nothing.
  int integers[8] = {}, datatypes[4] = {};
  std::int64_t addresses[4] = {};
  expect_failures({
      {"contents of predefined",
       [&] { return type_get_contents(MPI_INT, 8, 4, 4, integers, addresses, datatypes); },
       Err::contents_of_predefined},
      {"too few integers",
       [&] { return type_get_contents(v, 2, 4, 4, integers, addresses, datatypes); },
       Err::contents_arrays_short},
  });
  EXPECT_EQ(integers[0], 0);
  // The limits need only cover what the record holds: three integers, no address and one type.
  // With room for two integers the same call was refused above.
  ASSERT_EQ(type_get_contents(v, 3, 0, 1, integers, addresses, datatypes), 0);
  EXPECT_THAT(std::vector<int>(integers, integers + 3), ::testing::ElementsAre(2, 3, 4));
  EXPECT_EQ(datatypes[0], MPI_INT);

  // The contents of a DUP of a derived type: a new handle the caller frees, readable even after
  // the original is gone.
  int d;
  ASSERT_EQ(type_dup(v, &d), 0);
  // The DUP record of d still refers to the original, so its row outlives this free.
  ASSERT_EQ(type_free(&v), 0);
  ASSERT_EQ(type_get_envelope(d, &ni, &na, &nd, &combiner), 0);
  EXPECT_EQ(combiner, MPI_COMBINER_DUP);
  ASSERT_EQ(type_get_contents(d, 0, 0, 1, integers, addresses, datatypes), 0);
  EXPECT_NE(datatypes[0], d);
  ASSERT_EQ(type_get_envelope(datatypes[0], &ni, &na, &nd, &combiner), 0);
  EXPECT_EQ(combiner, MPI_COMBINER_VECTOR);
  // The handle came from type_get_contents as a new reference, so the caller has to free it.
  EXPECT_EQ(type_free(&datatypes[0]), 0);

  int r;
  ASSERT_EQ(type_create_resized(MPI_INT, -4, 12, &r), 0);
  ASSERT_EQ(type_get_contents(r, 0, 2, 1, integers, addresses, datatypes), 0);
  // The record keeps the arguments as given, lower bound and extent, and not the resulting upper
  // bound of 8.
  EXPECT_EQ(addresses[0], -4);
  EXPECT_EQ(addresses[1], 12);
  EXPECT_EQ(datatypes[0], MPI_INT);
}

TEST_F(Calls, PackingChecksRoomAndReportsOnAValidCommunicator) {
  // Two ints need 8 bytes; from position 4 in an 8-byte buffer they would end at 12, so the first
  // row has no room.
  const int ints[2] = {7, 9};
  char buffer[16];
  int position = 4;
  // An invalid communicator cannot carry a report, so those rows expect it on MPI_COMM_WORLD; the
  // first row shows that a valid one is used as passed. With a bad count and a bad communicator
  // together, the count is reported.
  expect_failures({
      {"no room", [&] { return pack(ints, 2, MPI_INT, buffer, 8, &position, MPI_COMM_SELF); },
       Err::truncated, 4, MPI_COMM_SELF},
      {"count on a bad communicator",
       [&] { return pack(ints, -1, MPI_INT, buffer, 8, &position, MPI_COMM_NULL); },
       Err::negative_count, -1, MPI_COMM_WORLD},
      {"bad communicator", [&] { return pack(ints, 1, MPI_INT, buffer, 8, &position, 77); },
       Err::bad_comm, 77, MPI_COMM_WORLD},
      {"negative position",
       [&] {
         int p = -2;
         return unpack(buffer, 8, &p, buffer, 1, MPI_INT, MPI_COMM_WORLD);
       },
       Err::bad_pack_position, -2},
      {"external32",
       [&] {
         std::int64_t p = 0;
         return pack_external("external32", ints, 1, MPI_INT, buffer, 16, &p);
       },
       Err::external32_unsupported},
  });
  position = 0;
  // Fills the buffer exactly: position moves from 0 to 8, and ending at the limit is allowed.
  ASSERT_EQ(pack(ints, 2, MPI_INT, buffer, 8, &position, MPI_COMM_WORLD), 0);
  EXPECT_EQ(position, 8);
  int back[2] = {};
  position = 0;
  ASSERT_EQ(unpack(buffer, 8, &position, back, 2, MPI_INT, MPI_COMM_WORLD), 0);
  EXPECT_THAT(back, ::testing::ElementsAre(7, 9));
  int size = 0;
  ASSERT_EQ(pack_size(3, MPI_DOUBLE_INT, MPI_COMM_WORLD, &size), 0);
  // Only data are packed: 3 * 12 = 36 bytes, not the 48 that the padded extent of 16 would give.
  EXPECT_EQ(size, 36);
}

int copies = 0;
// Adds one to the value so that a copied attribute can be told from a shared one. Setting the flag
// to 1 asks for the attribute to be kept on the copy.
int copy_plus_one(int, int, void*, void* value, void* out, int* flag) {
  ++copies;
  *static_cast<std::int64_t*>(out) = reinterpret_cast<std::int64_t>(value) + 1;
  *flag = 1;
  return 0;
}
// A nonzero result makes the whole duplication fail.
int failing_copy(int, int, void*, void*, void*, int*) { return 5; }
int deletes = 0;
int count_delete(int, int, void*, void*) {
  ++deletes;
  return 0;
}
using fn = void (*)();

TEST_F(Calls, AttributesFollowCopiesThroughTheirKeyvals) {
  int t, plus, plain, failing;
  ASSERT_EQ(type_contiguous(2, MPI_INT, &t), 0);
  ASSERT_EQ(type_create_keyval(fn(copy_plus_one), fn(count_delete), &plus, 0), 0);
  // Without a copy callback the attribute stays behind when its type is duplicated.
  ASSERT_EQ(type_create_keyval(nullptr, fn(count_delete), &plain, 0), 0);
  ASSERT_EQ(type_set_attr(t, plus, 40), 0);
  ASSERT_EQ(type_set_attr(t, plain, 50), 0);
  // Slots are indexed by keyval, so the table has to reach the highest keyval set.
  EXPECT_GE(type_of(t).nslots, plain + 1);

  int d;
  ASSERT_EQ(type_dup(t, &d), 0);
  std::int64_t value = 0;
  int flag = -1;
  ASSERT_EQ(type_get_attr(d, plus, &value, &flag), 0);
  EXPECT_EQ(flag, 1);
  // 40 went through copy_plus_one once.
  EXPECT_EQ(value, 41);
  ASSERT_EQ(type_get_attr(d, plain, &value, &flag), 0);
  EXPECT_EQ(flag, 0);

  deletes = 0;
  ASSERT_EQ(type_delete_attr(d, plain), 0);  // absent: no callback
  EXPECT_EQ(deletes, 0);
  ASSERT_EQ(type_free(&t), 0);
  // The freed type held both attributes, and each has the counting delete callback.
  EXPECT_EQ(deletes, 2);

  // A failing copy leaves the output unwritten and nothing behind.
  ASSERT_EQ(type_create_keyval(fn(failing_copy), nullptr, &failing, 0), 0);
  ASSERT_EQ(type_set_attr(d, failing, 1), 0);
  // Taken after all setup, so that a half-made copy left behind by the failing duplication would
  // show as one extra row.
  const int live = live_types();
  int out = 4242;
  EXPECT_EQ(type_dup(d, &out), int(Err::copy_callback_failed));
  EXPECT_EQ(out, 4242);
  EXPECT_EQ(live_types(), live);

  // Communicator and datatype keyvals are told apart by kind, so a valid keyval of the other kind
  // gets its own code.
  int comm_keyval;
  ASSERT_EQ(comm_create_keyval(nullptr, nullptr, &comm_keyval, 0), 0);
  expect_failures({
      {"predefined keyval", [&] { return type_set_attr(d, 0, 1); }, Err::predefined_keyval, 0},
      {"communicator keyval", [&] { return type_get_attr(d, comm_keyval, &value, &flag); },
       Err::keyval_wrong_kind, comm_keyval},
      {"no keyval", [&] { return type_delete_attr(d, 999); }, Err::bad_keyval, 999},
  });
}

// The copies that MPI_Type_get_contents and the Fortran 90 calls hand out are made through the
// attribute copy callbacks; when one fails, the call fails with its code and hands out nothing.
TEST_F(Calls, AFailedCopyOfAReturnedTypeFailsTheCall) {
  int failing;
  ASSERT_EQ(type_create_keyval(fn(failing_copy), nullptr, &failing, 0), 0);
  int first, second, s;
  ASSERT_EQ(type_contiguous(2, MPI_INT, &first), 0);
  ASSERT_EQ(type_vector(2, 1, 3, MPI_INT, &second), 0);
  // Only the second component fails to copy. The first has been copied by then, and that copy must
  // be released again.
  ASSERT_EQ(type_set_attr(second, failing, 1), 0);
  const int bls[] = {1, 1};
  const std::int64_t displs[] = {0, 16};
  const int types[] = {first, second};
  ASSERT_EQ(type_struct(2, bls, displs, types, &s), 0);

  // Sized to the struct's record: the count and two lengths, two displacements and two types.
  int integers[3] = {}, datatypes[2] = {-7, -7};
  std::int64_t addresses[2] = {};
  const int live = live_types();
  fake::reported.clear();
  EXPECT_EQ(type_get_contents(s, 3, 2, 2, integers, addresses, datatypes),
            int(Err::copy_callback_failed));
  EXPECT_EQ(live_types(), live) << "the copy of the first block's type is kept";
  // The failure passes through the inner duplication to the outer call, yet it may be reported
  // only once.
  ASSERT_EQ(fake::reported.size(), 1u);
  EXPECT_EQ(fake::reported[0].code, int(Err::copy_callback_failed));

  // A Fortran 90 type is a copy of a predefined type, attributes included.
  ASSERT_EQ(type_set_attr(MPI_REAL, failing, 1), 0);
  int f90 = 4242;
  // Precision 6 with range 37 selects MPI_REAL, so the copy meets the failing attribute just
  // attached.
  EXPECT_EQ(type_create_f90_real(6, 37, &f90), int(Err::copy_callback_failed));
  EXPECT_EQ(type_create_f90_complex(6, 37, &f90), 0) << "MPI_COMPLEX carries no attribute";
  EXPECT_NE(f90, 4242);
  // The one additional row is the complex type; the failed real left none.
  EXPECT_EQ(live_types(), live + 1);
  // Until the attribute is removed, further copies of MPI_REAL would go on failing.
  ASSERT_EQ(type_delete_attr(MPI_REAL, failing), 0);
}

// The callback reaches the struct through this global, and type_free nulls it, which the test uses
// as proof that the callback ran.
int queried = MPI_DATATYPE_NULL;
int copy_and_free_the_queried(int, int, void*, void* value, void* out, int* flag) {
  *static_cast<std::int64_t*>(out) = reinterpret_cast<std::int64_t>(value);
  *flag = 1;
  // The result of the free becomes the callback's result, so a failed free would also fail the
  // copy.
  return type_free(&queried);
}

// A copy callback may call the library, and so free the very type whose contents are being
// handed out: the types the record names stay readable until the last copy is made.
TEST_F(Calls, ContentsOutliveAFreeFromACopyCallback) {
  int freeing;
  ASSERT_EQ(type_create_keyval(fn(copy_and_free_the_queried), nullptr, &freeing, 0), 0);
  int first, second;
  ASSERT_EQ(type_contiguous(2, MPI_INT, &first), 0);
  ASSERT_EQ(type_vector(2, 1, 3, MPI_INT, &second), 0);
  // The attribute sits on the first component, so the struct is freed while the second is still
  // waiting to be copied.
  ASSERT_EQ(type_set_attr(first, freeing, 1), 0);
  const int bls[] = {1, 1};
  const std::int64_t displs[] = {0, 16};
  const int types[] = {first, second};
  ASSERT_EQ(type_struct(2, bls, displs, types, &queried), 0);
  // A separate copy of the handle, because queried is nulled in the middle of the call.
  const int s = queried;
  // From here on only the struct and its record hold the second.
  ASSERT_EQ(type_free(&second), 0);
  const int live = live_types();

  int integers[3] = {}, datatypes[2] = {};
  std::int64_t addresses[2] = {};
  ASSERT_EQ(type_get_contents(s, 3, 2, 2, integers, addresses, datatypes), 0);
  EXPECT_EQ(queried, MPI_DATATYPE_NULL);
  const type_rec& copy = type_of(datatypes[1]);
  // Two blocks of one int each: 8 bytes of data, without the gap between them.
  EXPECT_EQ(copy.size, 8);
  ASSERT_NE(copy.blocks, nullptr) << "copied from a destroyed row";
  EXPECT_EQ(copy.blocks[0].type, MPI_INT);
  // The struct and the second are gone; the two copies stay.
  EXPECT_EQ(live_types(), live - 2 + 2);
  ASSERT_EQ(type_free(&datatypes[1]), 0);
}

}  // namespace
}  // namespace mpi
