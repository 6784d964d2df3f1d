// What the parts of the soak job share: the seeded draws that every task makes alike, the bytes a
// seed gives each buffer, and the check that stops the whole job at the first byte that differs.
//
// Each thread of a task owns one communicator and runs its rounds on it alone, so the draws of a
// round are the same on every task and no lock is needed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mpi.h"

namespace soak {

// The splitmix64 finaliser: spreads every bit of its input over the whole word.
constexpr std::uint64_t scramble(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A key for a thing made of other keys: a round of a thread, a message of a round.
constexpr std::uint64_t key_of(std::uint64_t a, std::uint64_t b) {
  return scramble(a * 0x9e3779b97f4a7c15ULL + b + 1);
}
constexpr std::uint64_t key_of(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return key_of(key_of(a, b), c);
}

// The same sequence on every task that starts from the same seed.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return scramble(state_ += 0x9e3779b97f4a7c15ULL); }
  int below(int n) { return int(next() % std::uint64_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[below(int(N))];
  }

 private:
  std::uint64_t state_;
};

// The byte at position `at` of the buffer that `key` names.
inline std::byte seeded_byte(std::uint64_t key, std::size_t at) {
  return std::byte(scramble(key + at / 8) >> (8 * (at % 8)));
}
void fill_seeded(std::span<std::byte> buffer, std::uint64_t key);

// What a receive buffer holds before anything arrives: data that lands in a gap shows.
constexpr std::byte untouched{0xa5};

// One round of one thread, as every task sees it.
struct Round {
  MPI_Comm comm;  // the thread's own communicator
  int thread;
  long number;
  std::uint64_t key;  // from the job's seed, the thread and the round
  Draws draws;        // equal on every task of the communicator
  const char* part = "";
  int rank = 0, size = 0;
};

// Reports where the job went wrong, with the seed to run it again, and ends the job.
[[noreturn]] void fail(const Round& round, const std::string& detail);
void expect(bool holds, const Round& round, const std::string& detail);
// Compares what arrived with what the seed says was sent, naming the first byte that differs.
void expect_bytes(const Round& round, const std::string& what, std::span<const std::byte> got,
                  std::span<const std::byte> want);
// Stops the job unless a call returned success; errors come back rather than abort.
void check_call(const Round& round, const char* call, int rc);
// With SOAK_TRACE naming a folder, each task writes there what each thread is about to do.
void trace(const Round& round, const std::string& what);

// A datatype built from a plain list of blocks, which also tells the test where its data lies.
struct Block {
  MPI_Aint offset;
  MPI_Datatype type;  // a predefined type
  int count;
  int bytes;  // count times the size of type
};
struct Layout {
  const char* name;
  std::vector<Block> blocks;
  MPI_Aint extent;
  MPI_Datatype type = MPI_DATATYPE_NULL;
  std::size_t size = 0;  // data bytes of one item
};
// Made once, before the threads start; freed after they end.
void make_layouts();
void free_layouts();
std::span<const Layout> layouts();

// The bytes a receive of `count` items of `layout` holds when it got `sent`: the sender's bytes
// where the layout has data, the untouched pattern in its gaps.
std::vector<std::byte> expected_items(const Layout& layout, int count,
                                      std::span<const std::byte> sent);

// An item count of `layout` whose bytes fall near the transport's limits: the eager limits, the
// light-weight transfer, a shared-memory block, and now and then far past all of them.
int draw_count(Draws& draws, const Layout& layout, std::size_t most_bytes);

void exchange_messages(Round& round);
void run_collectives(Round& round);
void use_windows(Round& round);
void use_files(Round& round, const std::string& folder);

}  // namespace soak
