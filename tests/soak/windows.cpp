// One-sided communication: a fence epoch of puts, gets and accumulates, then passive-target
// epochs under exclusive and shared locks. Each task's window has five regions:
//
//   | put | exposed | fence sum | locked sum | one slot per origin |
//     n     n         n           n            size x slot
//
// The exposed region keeps its seeded start throughout and is only read; every other region is
// written by exactly the origins the round's draws name, so its end state follows from the seed.
#include <algorithm>

#include "tests/soak/soak.h"

namespace soak {
namespace {

constexpr int most_region_ints = 20000;
constexpr int most_slot_ints = 64;
// Accumulated values stay small, so that sums over every task cannot overflow.
constexpr unsigned value_bits = 20;

enum Region { put_region, exposed_region, fence_sum, locked_sum, slots };

std::vector<int> seeded_ints(std::size_t count, std::uint64_t key, bool small) {
  std::vector<int> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t bits = scramble(key + i);
    v[i] = small ? int(bits & ((1u << value_bits) - 1)) : int(std::uint32_t(bits));
  }
  return v;
}

std::span<const std::byte> bytes_of(std::span<const int> v) { return std::as_bytes(v); }

}  // namespace

void use_windows(Round& round) {
  round.part = "windows";
  Draws& d = round.draws;
  const int n = 1 + d.below(d.chance(25) ? most_region_ints : 64);
  const int slot = 1 + d.below(most_slot_ints);
  const int size = round.size, me = round.rank;
  const auto start_of = [&](int region) { return MPI_Aint(region) * n; };
  const auto initial = [&](int rank) {
    std::vector<int> w = seeded_ints(std::size_t(4 * n + size * slot),
                                     key_of(round.key, 1, std::uint64_t(rank)), true);
    return w;
  };
  const auto contribution = [&](int rank, int what) {
    return seeded_ints(std::size_t(n),
                       key_of(round.key, std::uint64_t(2 + what), std::uint64_t(rank)), true);
  };

  std::vector<int> memory = initial(me);
  MPI_Win win;
  check_call(round, "MPI_Win_create",
             MPI_Win_create(memory.data(), MPI_Aint(memory.size() * sizeof(int)), sizeof(int),
                            MPI_INFO_NULL, round.comm, &win));
  MPI_Win_set_errhandler(win, MPI_ERRORS_RETURN);

  // The fence epoch. Puts come from every other int of a twice as long buffer, when drawn so.
  const bool gapped = d.chance(50);
  const MPI_Datatype every_other = layouts()[2].type;
  const int right = (me + 1) % size, left = (me + size - 1) % size;
  const int across = (me + 2) % size;
  std::vector<int> put = contribution(me, 0);
  std::vector<int> spread(std::size_t(2 * n), int(0xa5a5a5a5));
  for (int i = 0; i < n; ++i) spread[std::size_t(2 * i)] = put[std::size_t(i)];
  std::vector<int> got(std::size_t(n), 0);
  const std::vector<int> added = contribution(me, 1);
  check_call(round, "MPI_Win_fence", MPI_Win_fence(0, win));
  check_call(
      round, "MPI_Put",
      gapped ? MPI_Put(spread.data(), n, every_other, right, start_of(put_region), n, MPI_INT, win)
             : MPI_Put(put.data(), n, MPI_INT, right, start_of(put_region), n, MPI_INT, win));
  check_call(round, "MPI_Get",
             MPI_Get(got.data(), n, MPI_INT, across, start_of(exposed_region), n, MPI_INT, win));
  for (int target = 0; target < size; ++target)
    check_call(round, "MPI_Accumulate",
               MPI_Accumulate(added.data(), n, MPI_INT, target, start_of(fence_sum), n, MPI_INT,
                              MPI_SUM, win));
  check_call(round, "MPI_Win_fence", MPI_Win_fence(0, win));

  // Origins that left the fence may already be in their locked epochs: look at what the fence
  // epoch wrote.
  const auto fenced = [&](std::span<const int> w) {
    return bytes_of(w.first(std::size_t(start_of(locked_sum))));
  };
  std::vector<int> want = initial(me);
  const std::vector<int> from_left = contribution(left, 0);
  std::copy(from_left.begin(), from_left.end(), want.begin());
  for (int rank = 0; rank < size; ++rank) {
    const std::vector<int> c = contribution(rank, 1);
    for (int i = 0; i < n; ++i) want[std::size_t(start_of(fence_sum) + i)] += c[std::size_t(i)];
  }
  const std::vector<int> far = initial(across);
  expect_bytes(
      round, "MPI_Get of " + std::to_string(n) + " ints in a fence epoch", bytes_of(got),
      bytes_of(std::span(far).subspan(std::size_t(start_of(exposed_region)), std::size_t(n))));
  expect_bytes(round,
               std::string("the window after a fence epoch of ") + (gapped ? "gapped " : "") +
                   "puts and accumulates",
               fenced(memory), fenced(want));

  // Passive target: each origin adds into one target under an exclusive lock, and puts into its
  // own slot of another under a shared lock, reading that one's exposed region in the same epoch.
  std::vector<int> adds_to(static_cast<std::size_t>(size)), puts_to(adds_to);
  for (int rank = 0; rank < size; ++rank) {
    adds_to[std::size_t(rank)] = d.below(size);
    puts_to[std::size_t(rank)] = d.below(size);
  }
  const int adds = adds_to[std::size_t(me)], puts = puts_to[std::size_t(me)];
  const std::vector<int> locked_add = contribution(me, 2);
  const std::vector<int> slot_data =
      seeded_ints(std::size_t(slot), key_of(round.key, 9, std::uint64_t(me)), false);
  check_call(round, "MPI_Win_lock", MPI_Win_lock(MPI_LOCK_EXCLUSIVE, adds, 0, win));
  check_call(round, "MPI_Accumulate",
             MPI_Accumulate(locked_add.data(), n, MPI_INT, adds, start_of(locked_sum), n, MPI_INT,
                            MPI_SUM, win));
  check_call(round, "MPI_Win_unlock", MPI_Win_unlock(adds, win));
  std::fill(got.begin(), got.end(), 0);
  check_call(round, "MPI_Win_lock", MPI_Win_lock(MPI_LOCK_SHARED, puts, 0, win));
  check_call(round, "MPI_Put",
             MPI_Put(slot_data.data(), slot, MPI_INT, puts, start_of(slots) + MPI_Aint(me) * slot,
                     slot, MPI_INT, win));
  check_call(round, "MPI_Get",
             MPI_Get(got.data(), n, MPI_INT, puts, start_of(exposed_region), n, MPI_INT, win));
  check_call(round, "MPI_Win_unlock", MPI_Win_unlock(puts, win));
  const std::vector<int> exposed = initial(puts);
  expect_bytes(
      round, "MPI_Get under a shared lock", bytes_of(got),
      bytes_of(std::span(exposed).subspan(std::size_t(start_of(exposed_region)), std::size_t(n))));
  check_call(round, "MPI_Barrier", MPI_Barrier(round.comm));

  for (int rank = 0; rank < size; ++rank) {
    if (adds_to[std::size_t(rank)] == me) {
      const std::vector<int> c = contribution(rank, 2);
      for (int i = 0; i < n; ++i) want[std::size_t(start_of(locked_sum) + i)] += c[std::size_t(i)];
    }
    if (puts_to[std::size_t(rank)] == me) {
      const std::vector<int> s =
          seeded_ints(std::size_t(slot), key_of(round.key, 9, std::uint64_t(rank)), false);
      std::copy(s.begin(), s.end(), want.begin() + start_of(slots) + std::ptrdiff_t(rank) * slot);
    }
  }
  check_call(round, "MPI_Win_lock", MPI_Win_lock(MPI_LOCK_EXCLUSIVE, me, 0, win));
  expect_bytes(round, "the window after locked accumulates and puts", bytes_of(memory),
               bytes_of(want));
  check_call(round, "MPI_Win_unlock", MPI_Win_unlock(me, win));
  check_call(round, "MPI_Win_free", MPI_Win_free(&win));
}

}  // namespace soak
