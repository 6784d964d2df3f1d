// Puts, gets and accumulates whose datatypes have holes, true lower bounds, partial items or
// programs too long for an ordinary header: each case says which window int meets which origin int,
// and every other int on both sides must stay as it was.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <utility>
#include <vector>

#include "mpi.h"

namespace {

constexpr int window_ints = 64;
constexpr int origin_ints = 64;
constexpr int untouched = -1;

enum class Kind { put, get, accumulate };

struct LayoutCase {
  const char* name;
  Kind kind;
  std::function<MPI_Datatype()> origin_type;
  int origin_count;
  std::function<MPI_Datatype()> target_type;
  int target_count;
  std::vector<std::pair<int, int>> meet;  // {window int, origin int}
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

MPI_Datatype committed(MPI_Datatype t) {
  MPI_Type_commit(&t);
  return t;
}
MPI_Datatype ints() { return MPI_INT; }
// Two ints starting at byte 8 of the item.
MPI_Datatype two_ints_at_byte_8() {
  MPI_Aint at = 8;
  int length = 2;
  MPI_Datatype t;
  MPI_Type_create_hindexed(1, &length, &at, MPI_INT, &t);
  return committed(t);
}
// Two ints in an item of 16 bytes.
MPI_Datatype two_ints_in_16() {
  MPI_Datatype pair, t;
  MPI_Type_contiguous(2, MPI_INT, &pair);
  MPI_Type_create_resized(pair, 0, 16, &t);
  MPI_Type_free(&pair);
  return committed(t);
}
// Twenty blocks of one or two ints with gaps of one or two, in no repeating pattern: the program
// needs more words than a message handle holds.
struct Blocks {
  std::vector<int> lengths, at;
  int ints = 0;
};
Blocks irregular_blocks() {
  Blocks b;
  unsigned x = 7;
  int next = 0;
  for (int k = 0; k < 20; ++k) {
    x = x * 1103515245u + 12345u;
    const int length = 1 + int((x >> 16) & 1), gap = 1 + int((x >> 17) & 1);
    b.lengths.push_back(length);
    b.at.push_back(next);
    b.ints += length;
    next += length + gap;
  }
  return b;
}
MPI_Datatype irregular() {
  Blocks b = irregular_blocks();
  MPI_Datatype t;
  MPI_Type_indexed(20, b.lengths.data(), b.at.data(), MPI_INT, &t);
  return committed(t);
}
// Window int i of the irregular type meets origin int k.
std::vector<std::pair<int, int>> irregular_meet() {
  const Blocks b = irregular_blocks();
  std::vector<std::pair<int, int>> m;
  for (std::size_t k = 0; k < b.at.size(); ++k)
    for (int i = 0; i < b.lengths[k]; ++i) m.push_back({b.at[k] + i, int(m.size())});
  return m;
}
const int irregular_ints = irregular_blocks().ints;

MPI_Datatype every_other_int() {
  MPI_Datatype t;
  MPI_Type_vector(8, 1, 2, MPI_INT, &t);
  return committed(t);
}

std::vector<std::pair<int, int>> run(int from_window, int from_origin, int count, int window_step,
                                     int origin_step) {
  std::vector<std::pair<int, int>> m;
  for (int k = 0; k < count; ++k)
    m.push_back({from_window + k * window_step, from_origin + k * origin_step});
  return m;
}

class OneSidedLayouts : public testing::TestWithParam<std::tuple<LayoutCase, bool>> {};

TEST_P(OneSidedLayouts, LandWhereTheTypesSay) {
  const auto& [c, cache] = GetParam();
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  MPI_Info info;
  MPI_Info_create(&info);
  if (!cache) MPI_Info_set(info, "ORVEK_win_cache", "0");
  std::vector<int> window(window_ints);
  MPI_Win win;
  ASSERT_EQ(MPI_Win_create(window.data(), window_ints * sizeof(int), sizeof(int), info,
                           MPI_COMM_WORLD, &win),
            MPI_SUCCESS);
  MPI_Info_free(&info);
  const MPI_Datatype otype = c.origin_type(), ttype = c.target_type();

  // Once to the right-hand neighbour, once to the own window.
  for (const int target : {(me + 1) % n, me}) {
    const int origin_task = target == me ? me : (me + n - 1) % n;
    std::vector<int> origin(origin_ints);
    for (int k = 0; k < window_ints; ++k)
      window[std::size_t(k)] = c.kind == Kind::get ? 2000 + k : c.kind == Kind::put ? untouched : k;
    for (int k = 0; k < origin_ints; ++k)
      origin[std::size_t(k)] = c.kind == Kind::get ? untouched : 1000 * (me + 1) + k;
    MPI_Win_fence(0, win);
    if (c.kind == Kind::put)
      MPI_Put(origin.data(), c.origin_count, otype, target, 0, c.target_count, ttype, win);
    if (c.kind == Kind::get)
      MPI_Get(origin.data(), c.origin_count, otype, target, 0, c.target_count, ttype, win);
    if (c.kind == Kind::accumulate)
      MPI_Accumulate(origin.data(), c.origin_count, otype, target, 0, c.target_count, ttype,
                     MPI_SUM, win);
    MPI_Win_fence(0, win);

    std::vector<int> want_window(window_ints), want_origin(origin_ints);
    for (int k = 0; k < window_ints; ++k)
      want_window[std::size_t(k)] = c.kind == Kind::get   ? 2000 + k
                                    : c.kind == Kind::put ? untouched
                                                          : k;
    for (int k = 0; k < origin_ints; ++k)
      want_origin[std::size_t(k)] = c.kind == Kind::get ? untouched : 1000 * (me + 1) + k;
    for (auto [w, o] : c.meet) {
      const int sent = 1000 * (origin_task + 1) + o;
      if (c.kind == Kind::put) want_window[std::size_t(w)] = sent;
      if (c.kind == Kind::accumulate) want_window[std::size_t(w)] = w + sent;
      if (c.kind == Kind::get) want_origin[std::size_t(o)] = 2000 + w;
    }
    EXPECT_EQ(window, want_window) << (target == me ? "own window" : "from the left");
    EXPECT_EQ(origin, want_origin) << (target == me ? "own window" : "to the right");
    MPI_Barrier(MPI_COMM_WORLD);
  }
  for (MPI_Datatype t : {otype, ttype}) {
    MPI_Datatype own = t;
    if (t != MPI_INT && t != MPI_2INT) MPI_Type_free(&own);
  }
  MPI_Win_free(&win);
}

const LayoutCase layout_cases[] = {
    {"PutIntoALowerBound", Kind::put, ints, 2, two_ints_at_byte_8, 1, run(2, 0, 2, 1, 1)},
    {"PutFromALowerBound", Kind::put, two_ints_at_byte_8, 1, ints, 2, run(0, 2, 2, 1, 1)},
    {"GetIntoALowerBound", Kind::get, two_ints_at_byte_8, 1, ints, 2, run(0, 2, 2, 1, 1)},
    {"GetFromALowerBound", Kind::get, ints, 2, two_ints_at_byte_8, 1, run(2, 0, 2, 1, 1)},
    // Three ints fill one item and half the next; the gap between them stays.
    {"PutAPartialItem", Kind::put, ints, 3, two_ints_in_16, 2, {{0, 0}, {1, 1}, {4, 2}}},
    {"AccumulateAPartialItem",
     Kind::accumulate,
     ints,
     3,
     two_ints_in_16,
     2,
     {{0, 0}, {1, 1}, {4, 2}}},
    {"GetIntoAVector", Kind::get, every_other_int, 1, ints, 8, run(0, 0, 8, 1, 2)},
    {"GetFromAVector", Kind::get, ints, 8, every_other_int, 1, run(0, 0, 8, 2, 1)},
    {"PutThroughALongProgram", Kind::put, ints, irregular_ints, irregular, 1, irregular_meet()},
    {"GetThroughALongProgram", Kind::get, ints, irregular_ints, irregular, 1, irregular_meet()},
    {"AccumulateThroughALongProgram", Kind::accumulate, ints, irregular_ints, irregular, 1,
     irregular_meet()},
    {"PutPairs", Kind::put, [] { return MPI_2INT; }, 5, [] { return MPI_2INT; }, 5,
     run(0, 0, 10, 1, 1)},
};

INSTANTIATE_TEST_SUITE_P(Cases, OneSidedLayouts,
                         testing::Combine(testing::ValuesIn(layout_cases), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Batched" : "Alone");
                         });

// A strided put after a contiguous one reuses the contiguous one's message handle; the handle
// must forget that its last data travelled as plain bytes.
TEST(OneSidedHandles, AStridedPutAfterAContiguousOneKeepsItsGaps) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  MPI_Info info;
  MPI_Info_create(&info);
  MPI_Info_set(info, "ORVEK_win_cache", "0");
  std::vector<int> window(window_ints, untouched);
  MPI_Win win;
  MPI_Win_create(window.data(), window_ints * sizeof(int), sizeof(int), info, MPI_COMM_WORLD, &win);
  MPI_Info_free(&info);
  const MPI_Datatype spread = every_other_int();
  std::vector<int> origin(origin_ints);
  for (int k = 0; k < origin_ints; ++k) origin[std::size_t(k)] = k;
  const int right = (me + 1) % n;
  for (int round = 0; round < 4; ++round) {
    MPI_Win_fence(0, win);
    MPI_Put(origin.data(), 8, MPI_INT, right, 0, 8, MPI_INT, win);
    MPI_Win_fence(0, win);
    MPI_Put(origin.data(), 8, MPI_INT, right, 16, 1, spread, win);
    MPI_Win_fence(0, win);
  }
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(window[std::size_t(16 + k)], k % 2 ? untouched : k / 2) << "int " << 16 + k;
  }
  MPI_Datatype own = spread;
  MPI_Type_free(&own);
  MPI_Win_free(&win);
}

// A get of nothing sends nothing, whatever the origin count says.
TEST(OneSidedHandles, AnEmptyGetLeavesTheOriginAlone) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  std::vector<int> window(window_ints, 5);
  MPI_Win win;
  MPI_Win_create(window.data(), window_ints * sizeof(int), sizeof(int), MPI_INFO_NULL,
                 MPI_COMM_WORLD, &win);
  std::vector<int> origin(4, untouched);
  MPI_Win_fence(0, win);
  EXPECT_EQ(MPI_Get(origin.data(), 4, MPI_INT, (me + 1) % n, 0, 0, MPI_INT, win), MPI_SUCCESS);
  EXPECT_EQ(MPI_Get(origin.data(), 4, MPI_INT, me, 0, 0, MPI_INT, win), MPI_SUCCESS);
  MPI_Win_fence(0, win);
  MPI_Get(origin.data(), 1, MPI_INT, (me + 1) % n, 0, 1, MPI_INT, win);
  MPI_Win_fence(0, win);
  EXPECT_EQ(origin, (std::vector<int>{5, untouched, untouched, untouched}));
  MPI_Win_free(&win);
}

// A program may free its datatypes as soon as the call returns: the operation keeps what it places
// with until the data are in. A get's reply is placed with the origin type at the fence; a put's
// origin is read until its send completes; an accumulate's target type is placed with at the
// target.
TEST(OneSidedHandles, TypesFreedBeforeTheFenceStillPlaceTheData) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  for (const bool cache : {false, true}) {
    MPI_Info info;
    MPI_Info_create(&info);
    if (!cache) MPI_Info_set(info, "ORVEK_win_cache", "0");
    std::vector<int> window(window_ints);
    MPI_Win win;
    MPI_Win_create(window.data(), window_ints * sizeof(int), sizeof(int), info, MPI_COMM_WORLD,
                   &win);
    MPI_Info_free(&info);
    for (const Kind kind : {Kind::put, Kind::get, Kind::accumulate}) {
      for (const int target : {(me + 1) % n, me}) {
        const int origin_task = target == me ? me : (me + n - 1) % n;
        std::vector<int> origin(origin_ints);
        for (int k = 0; k < window_ints; ++k)
          window[std::size_t(k)] = kind == Kind::put ? untouched : 2000 + k;
        for (int k = 0; k < origin_ints; ++k)
          origin[std::size_t(k)] = kind == Kind::get ? untouched : 1000 * (me + 1) + k;
        MPI_Win_fence(0, win);
        MPI_Datatype spread = every_other_int();
        if (kind == Kind::put) MPI_Put(origin.data(), 1, spread, target, 0, 8, MPI_INT, win);
        if (kind == Kind::get) MPI_Get(origin.data(), 1, spread, target, 0, 8, MPI_INT, win);
        if (kind == Kind::accumulate)
          MPI_Accumulate(origin.data(), 8, MPI_INT, target, 0, 1, spread, MPI_SUM, win);
        MPI_Type_free(&spread);
        MPI_Win_fence(0, win);

        std::vector<int> want_window(window_ints), want_origin(origin);
        for (int k = 0; k < window_ints; ++k)
          want_window[std::size_t(k)] = kind == Kind::put ? untouched : 2000 + k;
        for (int k = 0; k < 8; ++k) {
          const int sent = 1000 * (origin_task + 1);
          if (kind == Kind::put) want_window[std::size_t(k)] = sent + 2 * k;
          if (kind == Kind::get) want_origin[std::size_t(2 * k)] = 2000 + k;
          if (kind == Kind::accumulate) want_window[std::size_t(2 * k)] += sent + k;
        }
        const char* where = target == me ? "own window" : "neighbour";
        EXPECT_EQ(window, want_window) << int(kind) << " " << where << (cache ? " batched" : "");
        EXPECT_EQ(origin, want_origin) << int(kind) << " " << where << (cache ? " batched" : "");
        MPI_Barrier(MPI_COMM_WORLD);
      }
    }
    MPI_Win_free(&win);
  }
}

// Accesses whose true first or last byte lies outside the target's window, computed without
// overflow, and operations too large for the wire are refused, and nothing is written.
TEST(OneSidedChecks, AreasOutsideTheWindowAreRefused) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  std::vector<int> window(16, 7);
  MPI_Win win;
  MPI_Win_create(window.data(), 16 * sizeof(int), sizeof(int), MPI_INFO_NULL, MPI_COMM_WORLD, &win);
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);
  MPI_Datatype backwards;  // each int 4 bytes before the one before it
  MPI_Type_create_resized(MPI_INT, 0, -4, &backwards);
  MPI_Type_commit(&backwards);
  std::vector<int> data(64, 1);
  const int target = (me + 1) % n;

  struct Case {
    const char* what;
    MPI_Aint disp;
    int count;
    MPI_Datatype type;
    int error_class;
  } cases[] = {
      {"a negative extent reaching before the window", 1, 3, backwards, MPI_ERR_TRUNCATE},
      {"a displacement whose byte offset overflows", LLONG_MAX / 2, 1, MPI_INT, MPI_ERR_TRUNCATE},
      {"the largest displacement", LLONG_MAX, 1, MPI_INT, MPI_ERR_TRUNCATE},
      {"2 GiB, more than the wire counts", 0, 1 << 29, MPI_INT, MPI_ERR_COUNT},
  };
  MPI_Win_fence(0, win);
  for (const Case& c : cases) {
    for (const int to : {target, me}) {
      const int rc = MPI_Put(data.data(), c.count, c.type, to, c.disp, c.count, c.type, win);
      int cls = -1;
      MPI_Error_class(rc, &cls);
      EXPECT_EQ(cls, c.error_class) << c.what;
    }
  }
  // A negative extent that stays inside is fine: ints 2, 1, 0.
  std::vector<int> three = {30, 31, 32};
  EXPECT_EQ(MPI_Put(three.data(), 3, MPI_INT, target, 2, 3, backwards, win), MPI_SUCCESS);
  MPI_Win_fence(0, win);
  std::vector<int> want(16, 7);
  want[0] = 32;
  want[1] = 31;
  want[2] = 30;
  EXPECT_EQ(window, want);
  MPI_Type_free(&backwards);
  MPI_Win_free(&win);
}

}  // namespace
