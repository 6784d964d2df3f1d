// Communicator construction and the attribute store, in one process: a job whose other tasks
// always give what this one gives.
#include <gmock/gmock.h>

#include <cstdlib>

#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fake_core.h"
#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/context_id.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/type_record.h"

namespace mpi {
namespace {

using testing::ElementsAre;

constexpr int world = MPI_COMM_WORLD_HANDLE;
constexpr int self = MPI_COMM_SELF_HANDLE;

// Starts a job of four tasks in which this one is task 2, and holds the global lock for the whole
// test body, since the internal calls expect it. A test that releases the lock must take it back
// before it ends, because TearDown releases it once more.
struct Communicators : testing::Test {
  void SetUp() override {
    fake::start(4, 2);
    _mpi_lock();
  }
  void TearDown() override { _mpi_unlock(); }
};

TEST_F(Communicators, StartUpTakesTheFirstIdsAndNames) {
  // The world and the self communicator take the two lowest ids; tests further down count on the
  // next free one being `_min_context + 2`.
  EXPECT_EQ(comm(world).context_id, _min_context);
  EXPECT_EQ(comm(self).context_id, _min_context + 1);
  EXPECT_EQ(comm(self).mutex, nullptr);
  EXPECT_NE(comm(world).mutex, nullptr);
  char name[256];
  int length;
  ASSERT_EQ(comm_get_name(self, name, &length), 0);
  EXPECT_STREQ(name, "MPI_COMM_SELF");
  // The length leaves out the terminating null.
  EXPECT_EQ(length, 13);
}

TEST_F(Communicators, DuplicatesAreCongruentAndNameless) {
  int dup, result;
  ASSERT_EQ(comm_dup(world, &dup), 0);
  // Same tasks in the same order but another context id: that is what makes the pair congruent and
  // not identical.
  EXPECT_NE(comm(dup).context_id, comm(world).context_id);
  ASSERT_EQ(comm_compare(world, dup, &result), 0);
  EXPECT_EQ(result, int(Comparison::congruent));
  ASSERT_EQ(comm_compare(dup, dup, &result), 0);
  EXPECT_EQ(result, int(Comparison::ident));
  ASSERT_EQ(comm_compare(world, self, &result), 0);
  EXPECT_EQ(result, int(Comparison::unequal));
  char name[256];
  // Starts at 9 so that the 0 expected for a nameless communicator must have been written by the
  // call.
  int length = 9;
  ASSERT_EQ(comm_get_name(dup, name, &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(name, "");
  // Blanks and tabs at the end are dropped.
  ASSERT_EQ(comm_set_name(dup, "solver  \t "), 0);
  ASSERT_EQ(comm_get_name(dup, name, &length), 0);
  EXPECT_STREQ(name, "solver");
  // The cut to 255 characters comes first: a blank there ends the name.
  std::string long_name(300, 'x');
  // The cut keeps indexes 0 to 254, whose last two are these blanks, and trimming then leaves 253.
  // Trimming first would find an x at the end and leave a name of 255 characters.
  long_name[253] = long_name[254] = ' ';
  ASSERT_EQ(comm_set_name(dup, long_name.c_str()), 0);
  ASSERT_EQ(comm_get_name(dup, name, &length), 0);
  EXPECT_EQ(length, 253);
  EXPECT_EQ(std::string(name), std::string(253, 'x'));
}

TEST_F(Communicators, SplitOrdersByKeyThenRank) {
  // Ranks 0 to 3 give keys 1, 0, 1, 0 with one color.
  fake::scripted_allgathers.push_back({5, 1, 5, 0, 5, 1, 5, 0});
  int c;
  ASSERT_EQ(comm_split(world, 5, 1, &c), 0);
  const group_rec& g = local_group(c);
  // Key 0 belongs to ranks 1 and 3, key 1 to ranks 0 and 2, and ties keep the old rank order. This
  // task, rank 2, ends up last, as rank 3.
  EXPECT_THAT(std::vector<int>(g.task_of, g.task_of + g.size), ElementsAre(1, 3, 0, 2));
  EXPECT_EQ(g.my_rank, 3);

  int none;
  // The undefined color is a valid way to stay out: the call succeeds and gives no communicator.
  // Another negative color, such as -2, is an error and is reported with its value.
  EXPECT_EQ(comm_split(world, UNDEFINED_COLOR, 0, &none), 0);
  EXPECT_EQ(none, NULL_COMM);
  EXPECT_EQ(comm_split(world, -2, 0, &none), int(Err::bad_color));
  EXPECT_EQ(fake::reported.back().value, -2);
}

TEST_F(Communicators, CreateChecksTheGroup) {
  int g, c;
  // The group lists task 3 before task 2, so this task is rank 1 in the new communicator and not
  // rank 0.
  const int ranks[] = {3, 2};
  ASSERT_EQ(group_incl(WORLD_GROUP, 2, ranks, &g), 0);
  ASSERT_EQ(comm_create(world, g, &c), 0);
  EXPECT_EQ(local_group(c).my_rank, 1);
  // The self communicator holds this task alone, so a group that also names task 3 does not fit in
  // it.
  EXPECT_EQ(comm_create(self, g, &c), int(Err::group_not_in_comm));
  EXPECT_EQ(comm_create(world, 77, &c), int(Err::bad_group));
  EXPECT_EQ(comm_create(77, g, &c), int(Err::bad_comm));
  // 77 names no communicator to report on, so the error goes to the world.
  EXPECT_EQ(fake::reported.back().comm, world);
}

TEST_F(Communicators, IntercommunicatorArgumentsAreCheckedBeforeAnyMessage) {
  // The largest tag allowed; the cases below go one past it.
  constexpr int tag_ub = (1 << 30) - 1;
  int dup;
  ASSERT_EQ(comm_dup(world, &dup), 0);
  // `on` is the communicator the error must be reported on and `value` the argument at fault. In
  // the last case this task is rank 2 of `dup` and the leader is rank 0, so the peer and remote
  // leader, both 99, go unchecked here and the tag alone is reported.
  struct Case {
    int local, local_leader, peer, remote_leader, tag;
    Err code;
    int on;
    std::int64_t value;
  };
  // This task is task 2, rank 2 of the world.
  const Case cases[] = {
      {world, 4, world, 0, 0, Err::rank_out_of_range, world, 4},
      {world, 2, 99, 0, 0, Err::bad_comm, world, 99},
      {world, 2, world, 4, 0, Err::rank_out_of_range, world, 4},
      {world, 2, world, 2, 0, Err::remote_leader_is_self, world, 2},
      {world, 2, world, 0, -1, Err::bad_tag, world, -1},
      // The leader reports a bad tag on the peer communicator, the others on their own.
      {self, 0, world, 0, tag_ub + 1, Err::bad_tag, world, tag_ub + 1},
      {dup, 0, 99, 99, tag_ub + 1, Err::bad_tag, dup, tag_ub + 1},
  };
  for (const Case& c : cases) {
    // A leftover value, so that the null handle expected after a failure must have been written by
    // the call.
    int inter = 77;
    EXPECT_EQ(intercomm_create(c.local, c.local_leader, c.peer, c.remote_leader, c.tag, &inter),
              int(c.code));
    EXPECT_EQ(inter, NULL_COMM);
    EXPECT_EQ(fake::reported.back().comm, c.on);
    EXPECT_EQ(fake::reported.back().value, c.value);
  }
  int out, size;
  // The world has no remote side, so each call that needs one must refuse it.
  EXPECT_EQ(intercomm_merge(world, 0, &out), int(Err::not_intercomm));
  EXPECT_EQ(comm_remote_size(world, &size), int(Err::not_intercomm));
  EXPECT_EQ(comm_remote_group(world, &size), int(Err::not_intercomm));
}

TEST_F(Communicators, FreeRefusesPredefinedOnes) {
  int c = world;
  EXPECT_EQ(comm_free(&c), int(Err::predefined_comm_free));
  // A refused free leaves the caller's handle as it was.
  EXPECT_EQ(c, world);
}

TEST_F(Communicators, RunningOutOfIdsIsReportedAndFreeingRecovers) {
  std::vector<int> made;
  int c = NULL_COMM;
  while (comm_dup(world, &c) == 0) made.push_back(c);
  EXPECT_EQ(fake::last_code(), int(Err::context_ids_exhausted));
  // Running out is reported once, and none of the successful duplicates before it reported
  // anything.
  EXPECT_EQ(fake::reported.size(), 1u);
  EXPECT_EQ(c, NULL_COMM);
  // Ids run from `_min_context` up to but not including `_max_context`, and two of them are
  // already taken by the world and the self communicator.
  EXPECT_EQ(made.size(), std::size_t(_max_context - _min_context - 2));
  for (int& m : made) ASSERT_EQ(comm_free(&m), 0);
  ASSERT_EQ(comm_dup(world, &c), 0);
  // Once all are freed, the lowest free id is handed out again.
  EXPECT_EQ(comm(c).context_id, _min_context + 2);
}

TEST_F(Communicators, ThousandsOfRoundsLeaveTheTablesAsTheyWere) {
  // Taken before the first round, so a record or reference that a round fails to give back makes
  // the final counts differ.
  const auto live = fake::live_counts();
  for (int round = 0; round < 3000; ++round) {
    int dup, split, g, created;
    ASSERT_EQ(comm_dup(world, &dup), 0);
    ASSERT_EQ(comm_split(dup, 0, round, &split), 0);
    ASSERT_EQ(comm_group(split, &g), 0);
    ASSERT_EQ(comm_create(dup, g, &created), 0);
    // The group reference is returned while the communicators still live; `created` must not
    // depend on the caller's handle.
    ASSERT_EQ(group_free(&g), 0);
    for (int* c : {&created, &split, &dup}) ASSERT_EQ(comm_free(c), 0);
  }
  EXPECT_EQ(fake::live_counts(), live);
}

TEST_F(Communicators, SharedGroupsLiveUntilFreedAsOftenAsReturned) {
  int dup, g1, g2;
  ASSERT_EQ(comm_dup(world, &dup), 0);
  ASSERT_EQ(comm_split(dup, 0, 0, &dup), 0);
  ASSERT_EQ(comm_group(dup, &g1), 0);
  ASSERT_EQ(comm_group(dup, &g2), 0);
  // Both calls return the same handle, and each counts as a reference of its own. The group
  // therefore outlives the communicator and the first free, and goes with the second.
  EXPECT_EQ(g1, g2);
  ASSERT_EQ(comm_free(&dup), 0);
  ASSERT_EQ(group_free(&g1), 0);
  EXPECT_TRUE(valid_group(g2));
  ASSERT_EQ(group_free(&g2), 0);
}

// Threads building from different parents at once: the protocol orders their commits by parent
// id, and every communicator gets an id of its own.
TEST_F(Communicators, ThreadsDuplicatingDifferentParentsGetDistinctIds) {
  int other;
  ASSERT_EQ(comm_dup(world, &other), 0);
  fake::collectives_yield = true;
  constexpr int rounds = 300;
  std::vector<int> made[2];
  auto build = [&](int parent, std::vector<int>& into) {
    for (int r = 0; r < rounds; ++r) {
      // The lock is taken anew for each round, so the threads can alternate. The check inside is
      // an EXPECT because an ASSERT would return with the lock still held.
      _mpi_lock();
      int c;
      EXPECT_EQ(_mpi_comm_dup(parent, &c, 1), 0);
      into.push_back(c);
      _mpi_unlock();
    }
  };
  // The fixture holds the lock, and the threads could not start a round until this one lets go. It
  // is taken again after the joins for the reads below and for TearDown.
  _mpi_unlock();
  std::thread a(build, world, std::ref(made[0])), b(build, other, std::ref(made[1]));
  a.join();
  b.join();
  _mpi_lock();
  std::set<int> ids{comm(world).context_id, comm(self).context_id, comm(other).context_id};
  for (const auto& list : made)
    for (int c : list) ids.insert(comm(c).context_id);
  // A set drops duplicates, so 603 entries (the three older ids and 2 * 300 new ones) mean that no
  // id was given twice.
  EXPECT_EQ(ids.size(), 3u + 2 * rounds);
}

// Attribute callbacks record what they saw.
struct Seen {
  int obj, keyval;
  std::int64_t value;
};
// Global, because the callbacks are plain functions and can carry no state; the fixture resets it
// for each test.
std::vector<Seen> deleted;
// What `record_delete` returns. The call is recorded even when this makes it fail.
int fail_deletes = 0;

int record_delete(int obj, int keyval, void* value, void*) {
  // The attribute value travels in the pointer itself, so it is converted back and not followed.
  deleted.push_back({obj, keyval, reinterpret_cast<std::int64_t>(value)});
  return fail_deletes;
}

// Adding 1 lets a test tell a copied value from the parent's: 7 on the parent is 8 on the
// duplicate.
int copy_plus_one(int, int, void*, void* value, void* out, int* flag) {
  *static_cast<std::int64_t*>(out) = reinterpret_cast<std::int64_t>(value) + 1;
  *flag = 1;
  return 0;
}

// Succeeds with the flag at 0, so the duplicate is made without this attribute.
int copy_never(int, int, void*, void*, void*, int* flag) {
  *flag = 0;
  return 0;
}

int copy_fails(int, int, void*, void*, void*, int*) { return 5; }

template <class F>
void (*fn(F f))() {
  // A null pointer constant cannot be put through reinterpret_cast to a pointer type, so it gets a
  // branch that is settled at compile time.
  if constexpr (std::is_same_v<F, std::nullptr_t>)
    return nullptr;
  else
    return reinterpret_cast<void (*)()>(f);
}

struct Attributes : Communicators {
  void SetUp() override {
    // The base fixture goes first: it starts the fake job and takes the lock that making keyvals
    // needs.
    Communicators::SetUp();
    deleted.clear();
    fail_deletes = 0;
  }
  int make_keyval(auto copy, auto del) {
    int k;
    EXPECT_EQ(comm_create_keyval(fn(copy), fn(del), &k, 0), 0);
    return k;
  }
};

TEST_F(Attributes, PutGetReplaceAndDelete) {
  const int k = make_keyval(copy_never, record_delete);
  int c;
  ASSERT_EQ(comm_dup(world, &c), 0);
  std::int64_t value = 0;
  int flag = 1;
  ASSERT_EQ(comm_get_attr(c, k, &value, &flag), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(comm_set_attr(c, k, 10), 0);
  // The first store makes the slot array, long enough to reach the keyval with some slots to
  // spare.
  EXPECT_EQ(comm(c).nslots, k + 16);
  ASSERT_EQ(comm_set_attr(c, k, 11), 0);
  ASSERT_EQ(deleted.size(), 1u);
  // Replacing a value runs the delete function on the old one, 10, and not on the new one.
  EXPECT_EQ(deleted[0].value, 10);

  fail_deletes = 1;
  EXPECT_EQ(comm_set_attr(c, k, 12), int(Err::delete_callback_failed));
  ASSERT_EQ(comm_get_attr(c, k, &value, &flag), 0);
  // A failing delete function stops the replacement, so 11 stays in place.
  EXPECT_EQ(value, 11);
  EXPECT_EQ(comm_free(&c), int(Err::delete_callback_failed));
  // The same failure stops the free: the handle stays valid and the attribute stays attached until
  // a delete succeeds.
  EXPECT_TRUE(valid_comm(c));
  fail_deletes = 0;
  ASSERT_EQ(comm_delete_attr(c, k), 0);
  ASSERT_EQ(comm_get_attr(c, k, &value, &flag), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(comm_free(&c), 0);
}

TEST_F(Attributes, GenerationsDoNotMix) {
  // `k2` comes from the newer pair of calls and `k1` from the older; each set of calls must refuse
  // the other's keyvals.
  const int k2 = make_keyval(copy_never, record_delete);
  int k1;
  ASSERT_EQ(keyval_create(fn(copy_never), nullptr, &k1, 0), 0);
  std::int64_t value;
  int flag;
  EXPECT_EQ(attr_put(world, k2, 1), int(Err::keyval_wrong_kind));
  EXPECT_EQ(comm_set_attr(world, k1, 1), int(Err::keyval_wrong_kind));
  int mpi2 = k2;
  EXPECT_EQ(keyval_free(&mpi2), int(Err::keyval_wrong_kind));
  EXPECT_EQ(keyval_free(&k1), 0);
  int tag_ub = int(PredefinedKeyval::tag_ub);
  // A predefined attribute can be read, but it can be neither set nor have its keyval freed.
  ASSERT_EQ(comm_get_attr(world, tag_ub, &value, &flag), 0);
  EXPECT_EQ(comm_set_attr(world, tag_ub, 1), int(Err::predefined_keyval));
  EXPECT_EQ(comm_free_keyval(&tag_ub), int(Err::predefined_keyval));
  EXPECT_EQ(comm_get_attr(world, 999, &value, &flag), int(Err::bad_keyval));
}

TEST_F(Attributes, AFreedKeyvalServesItsAttributesUntilTheLastGoes) {
  int k = make_keyval(copy_plus_one, record_delete);
  // Kept because freeing the keyval sets `k` to -1, and the slot must still be found afterwards.
  const int handle = k;
  int c;
  ASSERT_EQ(comm_dup(world, &c), 0);
  ASSERT_EQ(comm_set_attr(c, k, 7), 0);
  ASSERT_EQ(comm_free_keyval(&k), 0);
  EXPECT_EQ(k, -1);
  int dup;
  ASSERT_EQ(comm_dup(c, &dup), 0);
  std::int64_t value;
  int flag;
  // The freed keyval can no longer be named, but the copy ran.
  EXPECT_EQ(comm_get_attr(dup, handle, &value, &flag), int(Err::bad_keyval));
  // Read straight from the slot, as the public call now refuses the handle: 7 + 1 = 8.
  EXPECT_EQ(comm(dup).slots[handle].value, 8);
  ASSERT_EQ(comm_free(&dup), 0);
  ASSERT_EQ(comm_free(&c), 0);
  EXPECT_EQ(deleted.size(), 2u);
  // The record goes only after the attributes of both communicators have been deleted, two calls
  // in all.
  EXPECT_EQ(header(handle_kind_t::keyval, handle).user, freed_mark);
}

// An internal duplicate, as a file keeps, gets copies of the attributes but is destroyed without
// delete functions; the keyvals of the copies go with it.
TEST_F(Attributes, APrivateDuplicateGivesItsKeyvalsBackWhenDestroyed) {
  int k = make_keyval(copy_plus_one, record_delete);
  // Counted after `k` was made, so the one keyval under test is included and its release shows as
  // one less.
  const auto keyvals = table(handle_kind_t::keyval).live;
  int c, internal;
  ASSERT_EQ(comm_dup(world, &c), 0);
  ASSERT_EQ(comm_set_attr(c, k, 1), 0);
  // The last argument, 0, asks for an internal duplicate; the thread test above passes 1.
  ASSERT_EQ(_mpi_comm_dup(c, &internal, 0), 0);
  EXPECT_EQ(comm(internal).slots[k].value, 2);
  ASSERT_EQ(comm_free(&c), 0);
  ASSERT_EQ(comm_free_keyval(&k), 0);
  EXPECT_EQ(table(handle_kind_t::keyval).live, keyvals);  // the copy still holds it
  // Drops the last reference directly instead of calling `comm_free`, so no delete function runs,
  // yet the hold on the keyval must still be given up.
  drop_ref(handle_kind_t::comm, internal);
  EXPECT_EQ(table(handle_kind_t::keyval).live, keyvals - 1);
  EXPECT_EQ(deleted.size(), 1u);  // only the application's communicator ran the delete
}

// A copy function that changes the parent's attributes while the duplicate is made: it deletes a
// later attribute of the parent and stores under a keyval far past the end of any slot array.
int changing_parent;
int later_keyval;
int far_keyval;
int copy_and_meddle(int obj, int, void*, void* value, void* out, int* flag) {
  // Callbacks run with the global lock released; the calls they make take it, as entries do.
  _mpi_lock();
  comm_delete_attr(obj, later_keyval);
  comm_set_attr(obj, far_keyval, 1);
  _mpi_unlock();
  *static_cast<void**>(out) = value;
  *flag = 1;
  return 0;
}

TEST_F(Attributes, DuplicationSurvivesCopyFunctionsThatChangeTheParent) {
  const int meddler = make_keyval(copy_and_meddle, nullptr);
  later_keyval = make_keyval(copy_plus_one, record_delete);
  // The last of 40 keyvals lies beyond the slots made for the first two, so storing under it makes
  // the parent's slot array grow in the middle of the copying.
  for (int i = 0; i < 40; ++i) far_keyval = make_keyval(copy_never, nullptr);
  ASSERT_EQ(comm_dup(world, &changing_parent), 0);
  ASSERT_EQ(comm_set_attr(changing_parent, meddler, 3), 0);
  ASSERT_EQ(comm_set_attr(changing_parent, later_keyval, 4), 0);
  int dup;
  ASSERT_EQ(comm_dup(changing_parent, &dup), 0);
  std::int64_t value;
  int flag;
  ASSERT_EQ(comm_get_attr(dup, meddler, &value, &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(comm_get_attr(dup, later_keyval, &value, &flag), 0);
  // The meddler was copied first and deleted this attribute from the parent, so there was nothing
  // left to copy.
  EXPECT_EQ(flag, 0);
  const auto keyvals = table(handle_kind_t::keyval).live;
  ASSERT_EQ(comm_free(&dup), 0);
  ASSERT_EQ(comm_free(&changing_parent), 0);
  EXPECT_EQ(deleted.size(), 1u);  // the later attribute, once
  // The attributes are gone, but their keyvals were not freed, so the count must not move.
  EXPECT_EQ(table(handle_kind_t::keyval).live, keyvals);
}

TEST_F(Attributes, AFailingCopyStillYieldsTheDuplicate) {
  const int good = make_keyval(copy_plus_one, nullptr);
  const int bad = make_keyval(copy_fails, nullptr);
  // Copying follows the order in which the keyvals were made: `good` is copied, `bad` fails, and
  // `after` is not reached.
  const int after = make_keyval(copy_plus_one, nullptr);
  int c, dup;
  ASSERT_EQ(comm_dup(world, &c), 0);
  for (int k : {good, bad, after}) ASSERT_EQ(comm_set_attr(c, k, 1), 0);
  EXPECT_EQ(comm_dup(c, &dup), int(Err::copy_callback_failed));
  // The call returns an error and still hands over a usable communicator, which the caller has to
  // free.
  ASSERT_TRUE(valid_comm(dup));
  std::int64_t value;
  int flag;
  ASSERT_EQ(comm_get_attr(dup, good, &value, &flag), 0);
  // The product is 2 only if the attribute was found and its value is 1 + 1.
  EXPECT_EQ(flag * value, 2);
  ASSERT_EQ(comm_get_attr(dup, after, &value, &flag), 0);
  EXPECT_EQ(flag, 0);
}

std::vector<std::int64_t> fortran_seen;
// The older interface passes the value and the extra state as 32-bit integers, the newer one below
// as 64-bit integers.
void fortran_mpi1_delete(int*, int*, void* value, void* extra, int* ierr) {
  fortran_seen = {*static_cast<std::int32_t*>(value), *static_cast<std::int32_t*>(extra)};
  *ierr = 0;
}
void fortran_mpi2_delete(int*, int*, void* value, void* extra, int* ierr) {
  fortran_seen = {*static_cast<std::int64_t*>(value), *static_cast<std::int64_t*>(extra)};
  *ierr = 0;
}

TEST_F(Attributes, FortranDeleteFunctionsGetTheirGenerationsWidths) {
  // The low 32 bits are 7 and one bit is set above them, so a value narrowed to 32 bits reads 7
  // and a full one keeps the upper bit.
  constexpr std::int64_t wide = 0x100000007;
  int k1, k2;
  ASSERT_EQ(keyval_create(nullptr, fn(fortran_mpi1_delete), &k1, wide), 0);
  ASSERT_EQ(comm_create_keyval(nullptr, fn(fortran_mpi2_delete), &k2, wide), 0);
  // Both keyvals were made through the C++ calls, so they are marked as Fortran by hand before any
  // callback runs.
  mpi::keyval(k1).language = mpi::keyval(k2).language = Language::fortran;
  ASSERT_EQ(attr_put(world, k1, wide), 0);
  ASSERT_EQ(attr_delete(world, k1), 0);
  EXPECT_THAT(fortran_seen, ElementsAre(7, 7));
  ASSERT_EQ(comm_set_attr(world, k2, wide), 0);
  ASSERT_EQ(comm_delete_attr(world, k2), 0);
  EXPECT_THAT(fortran_seen, ElementsAre(wide, wide));
}

// A window keeps its attributes in its private communicator; its delete function sees the window.
int window_comm_of(int) { return self; }

TEST_F(Attributes, WindowAttributesAreDeletedWithTheWindowHandle) {
  // The store finds a window's communicator through this hook; here every window leads to the self
  // communicator.
  attr_hooks.window_comm = window_comm_of;
  int k;
  _make_key(nullptr, fn(record_delete), &k, 0, AttrKind::window, 1);
  constexpr int window = 42;
  ASSERT_EQ(_mpi_attr_put(window, k, 1, AttrKind::window), 0);
  ASSERT_EQ(_mpi_attr_put(window, k, 2, AttrKind::window), 0);
  ASSERT_EQ(deleted.size(), 1u);
  // The delete function must see 42, the window, and not the communicator that holds the
  // attribute.
  EXPECT_EQ(deleted[0].obj, window);
  std::int64_t value;
  ASSERT_TRUE(attr_get(window, k, AttrKind::window, &value));
  EXPECT_EQ(value, 2);
  ASSERT_EQ(delete_callback(window, k, AttrKind::window, 0), 0);
  EXPECT_FALSE(attr_get(window, k, AttrKind::window, &value));
}

TEST_F(Attributes, DatatypesShareTheStore) {
  int type[2];
  for (int& t : type) {
    t = alloc_record(handle_kind_t::datatype, 1);
    // A bare record has no slots set up, so the count and pointer are cleared before the first
    // store reads them.
    type_of(t).nslots = 0;
    type_of(t).slots = nullptr;
  }
  int k;
  _make_key(fn(copy_plus_one), fn(record_delete), &k, 0, AttrKind::datatype, 1);
  ASSERT_EQ(_mpi_attr_put(type[0], k, 5, AttrKind::datatype), 0);
  ASSERT_EQ(copy_attributes(type[0], type[1], AttrKind::datatype), 0);
  std::int64_t value;
  ASSERT_TRUE(attr_get(type[1], k, AttrKind::datatype, &value));
  EXPECT_EQ(value, 6);
  ASSERT_EQ(delete_attributes(type[1], AttrKind::datatype), 0);
  ASSERT_EQ(deleted.size(), 1u);
  // Only the second type's attributes were deleted, so the single call names that type.
  EXPECT_EQ(deleted[0].obj, type[1]);
  EXPECT_FALSE(attr_get(type[1], k, AttrKind::datatype, &value));
  // These bare rows have no datatype room behind them to free their slots.
  for (int t : type) std::free(type_of(t).slots);
}

TEST_F(Attributes, FinalizeReportsAFailingDeleteWithItsCode) {
  const int k = make_keyval(copy_never, record_delete);
  // Set on the self communicator, whose attributes MPI deletes at finalize.
  ASSERT_EQ(comm_set_attr(self, k, 1), 0);
  fail_deletes = 17;
  // The callback's own 17 comes back as the result, while the report carries the library's error
  // code with 17 as its value.
  EXPECT_EQ(delete_self_attributes(), 17);
  EXPECT_EQ(fake::reported.back().code, int(Err::finalize_delete_failed));
  EXPECT_EQ(fake::reported.back().value, 17);
}

}  // namespace
}  // namespace mpi
