// Collectives on the thread's communicator, on a duplicate of it and on a split of it, in their
// blocking and MPE_I forms, several of the latter in flight at once. Every task can work out any
// task's contribution from the seed, so each result is checked against a plain fold over tasks.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

#include "tests/soak/soak.h"

namespace soak {
namespace {

// The order must match `kind_names`, which is indexed by the value. `kinds` stays last: it is the
// number of real kinds and the bound when one is drawn.
enum class Kind {
  barrier,
  bcast,
  reduce,
  allreduce,
  scan,
  reduce_scatter,
  gather,
  scatter,
  allgather,
  alltoall,
  kinds
};
// Spelled as in the MPI function names, since `start` puts "MPI_" or "MPE_I" in front: Kind::scan
// is reported as "MPI_scan" or "MPE_Iscan".
constexpr const char* kind_names[] = {"barrier",   "bcast",          "reduce", "allreduce",
                                      "scan",      "reduce_scatter", "gather", "scatter",
                                      "allgather", "alltoall"};

constexpr int most_calls = 12;
constexpr int most_in_flight = 3;
constexpr int nonblocking_percent = 40;
// Bytes per task and block: past the shared-memory blocks and the eager limits, yet quick.
constexpr std::size_t most_block_bytes = 192 * 1024;
// For a reduce_scatter this bounds the total over all ranks, for the other reductions the count of
// one call.
constexpr int most_reduced_items = 40000;

// A predefined operation on a predefined type, with its plain model: the value each task gives
// and how two values fold. Every operation here commutes, so the fold's order is free.
struct Reduction {
  const char* name;
  MPI_Datatype type;
  MPI_Op op;
  std::size_t size;
  // Writes `count` items to `out`. Item i depends on the key and i alone, so any rank can
  // recompute what another rank gave.
  void (*contribute)(std::byte* out, int count, std::uint64_t key);
  // Folds `from` into `into` item by item; both hold `count` items of the type, as raw bytes.
  void (*fold)(std::byte* into, const std::byte* from, int count);
};

// The two lambdas are passed for their types alone, hence the unnamed parameters. The functions
// stored in the table build them afresh with `Value{}` and `Combine{}`, which works only for
// lambdas without captures; the inner ones must capture nothing either, to convert to plain
// function pointers.
template <class T, class Value, class Combine>
Reduction reduction(const char* name, MPI_Datatype type, MPI_Op op, Value, Combine) {
  return {name,
          type,
          op,
          sizeof(T),
          [](std::byte* out, int count, std::uint64_t key) {
            for (int i = 0; i < count; ++i) {
              const T v = Value{}(scramble(key + std::uint64_t(i)));
              // Copied rather than assigned through a cast pointer, as the buffer is an array of
              // bytes in which no T lives.
              std::memcpy(out + std::size_t(i) * sizeof(T), &v, sizeof v);
            }
          },
          [](std::byte* into, const std::byte* from, int count) {
            for (int i = 0; i < count; ++i) {
              T a, b;
              std::memcpy(&a, into + std::size_t(i) * sizeof(T), sizeof a);
              std::memcpy(&b, from + std::size_t(i) * sizeof(T), sizeof b);
              a = Combine{}(a, b);
              std::memcpy(into + std::size_t(i) * sizeof(T), &a, sizeof a);
            }
          }};
}

// Must have the layout of MPI_2INT, two ints with the value first, because MPI reads and writes
// these bytes directly.
struct IntPair {
  int value, index;
};

// The ranges keep the sums exact in any order. For long long, b >> 24 leaves 40 bits, so values
// run from -2^39 to 2^39 - 1 and 2^24 tasks still fit. The doubles are whole numbers from -524288
// to 524287, far below the 2^53 up to which a double holds every integer. An inexact sum would
// depend on the order of folding and fail the bytewise comparison.
const std::vector<Reduction>& reductions() {
  // Sums stay exact: unsigned sums wrap by definition, the others draw small values.
  static const std::vector<Reduction> table = {
      reduction<unsigned>(
          "unsigned sum", MPI_UNSIGNED, MPI_SUM, [](std::uint64_t b) { return unsigned(b); },
          [](unsigned a, unsigned b) { return a + b; }),
      reduction<int>(
          "int max", MPI_INT, MPI_MAX, [](std::uint64_t b) { return int(std::uint32_t(b)); },
          [](int a, int b) { return std::max(a, b); }),
      reduction<int>(
          "int bitwise xor", MPI_INT, MPI_BXOR,
          [](std::uint64_t b) { return int(std::uint32_t(b)); },
          [](int a, int b) { return a ^ b; }),
      reduction<long long>(
          "long long sum", MPI_LONG_LONG, MPI_SUM,
          [](std::uint64_t b) { return (long long)(b >> 24) - (1LL << 39); },
          [](long long a, long long b) { return a + b; }),
      reduction<double>(
          "double sum of whole numbers", MPI_DOUBLE, MPI_SUM,
          [](std::uint64_t b) { return double(int(b % (1u << 20)) - (1 << 19)); },
          [](double a, double b) { return a + b; }),
      reduction<IntPair>(
          "two-int minloc", MPI_2INT, MPI_MINLOC,
          [](std::uint64_t b) {
            // Eight possible values make ties frequent, so that the rule for the index is
            // exercised too.
            return IntPair{int(b % 8), int((b >> 8) % 1000)};
          },
          [](IntPair a, IntPair b) {
            if (a.value != b.value) return a.value < b.value ? a : b;
            // On equal values MINLOC keeps the lower index: {3, 40} and {3, 12} give {3, 12},
            // whichever comes first.
            return IntPair{a.value, std::min(a.index, b.index)};
          }),
  };
  return table;
}

// A communicator of the round, with the rank and size the model gives it.
struct Group {
  MPI_Comm comm;
  int rank, size;
  const char* name;
};

// One collective call: its buffers live until it has completed and been checked.
struct Call {
  std::string what;
  // MPI works directly on `in` and `out`, so neither may be resized or freed while the call is in
  // flight. `want` is worked out before the call starts.
  std::vector<std::byte> in, out, want;
  // `counts` is handed to MPE_Ireduce_scatter by pointer and so has to outlive the call just as
  // the buffers do.
  std::vector<int> counts, displacements;
  MPI_Request request = MPI_REQUEST_NULL;
};

// Both sides of the check go through here: a rank fills its own input with this key, and the
// others use it to model that input.
std::uint64_t contribution_key(std::uint64_t call_key, int rank) {
  return key_of(call_key, std::uint64_t(rank));
}

std::vector<std::byte> contribution(const Reduction& r, int count, std::uint64_t key) {
  std::vector<std::byte> v(std::size_t(count) * r.size);
  r.contribute(v.data(), count, key);
  return v;
}

// The fold of the contributions of ranks first to last.
std::vector<std::byte> folded(const Reduction& r, int count, std::uint64_t call_key, int first,
                              int last) {
  // Starting from the first rank's contribution avoids the need for a neutral element, which
  // differs from operation to operation. `first` must not exceed `last`; if they are equal the
  // result is that one contribution.
  std::vector<std::byte> sum = contribution(r, count, contribution_key(call_key, first));
  for (int rank = first + 1; rank <= last; ++rank)
    r.fold(sum.data(), contribution(r, count, contribution_key(call_key, rank)).data(), count);
  return sum;
}

std::vector<std::byte> seeded(std::size_t bytes, std::uint64_t key) {
  std::vector<std::byte> v(bytes);
  fill_seeded(v, key);
  return v;
}

// The filler shows up writes where MPI should leave the buffer alone, as on the ranks of a reduce
// that are not the root.
std::vector<std::byte> blank(std::size_t bytes) { return std::vector<std::byte>(bytes, untouched); }

// Starts one call, or runs it at once in its blocking form; returns the error code.
int start(Round& round, const Group& g, Kind kind, bool nonblocking, std::uint64_t call_key,
          Call& c) {
  // Every rank of the communicator must make the same draws in the same order, since root, count,
  // type and operation have to agree between them. A draw that depended on the own rank would put
  // all later calls out of step.
  Draws& d = round.draws;
  MPI_Request* r = &c.request;
  c.what = std::string(nonblocking ? "MPE_I" : "MPI_") + kind_names[int(kind)] + " on " + g.name;
  // Completes the description and traces it before the call is made, so a call that never returns
  // is still the last one in the trace.
  const auto suffix = [&](const std::string& more) {
    c.what += " (" + more + ")";
    trace(round, c.what);
  };

  switch (kind) {
    case Kind::barrier:
      // Nothing is left to add to the name, so it is traced directly. The buffers stay empty, and
      // the later comparison of two empty spans holds.
      trace(round, c.what);
      return nonblocking ? MPE_Ibarrier(g.comm, r) : MPI_Barrier(g.comm);

    case Kind::bcast: {
      const int root = d.below(g.size);
      const Layout& l = layouts()[std::size_t(d.below(int(layouts().size())))];
      const int count = draw_count(d, l, most_block_bytes * 4);
      suffix(std::to_string(count) + " '" + l.name + "' from " + std::to_string(root));
      // Counted in extents, so any gaps within or between the items are part of the buffer and of
      // the comparison.
      const std::size_t span = std::size_t(count) * std::size_t(l.extent);
      const std::vector<std::byte> sent = seeded(span, contribution_key(call_key, root));
      c.out = g.rank == root ? sent : blank(span);
      // The root's buffer is input only and must come back unchanged to the last byte, gaps
      // included. The other ranks start from a blank one and are due the `count` items.
      c.want = g.rank == root ? sent : expected_items(l, count, sent);
      return nonblocking ? MPE_Ibcast(c.out.data(), count, l.type, root, g.comm, r)
                         : MPI_Bcast(c.out.data(), count, l.type, root, g.comm);
    }

    case Kind::reduce:
    case Kind::allreduce:
    case Kind::scan: {
      const Reduction& op = reductions()[std::size_t(d.below(int(reductions().size())))];
      // Usually up to 4999 items, in one case out of five eight times as many, so at most 39992. A
      // count of zero can be drawn and is passed on to MPI.
      const int count = d.below(most_reduced_items / 8) * (d.chance(20) ? 8 : 1);
      // Only the reduce uses the root; the other two kinds draw it all the same.
      const int root = d.below(g.size);
      suffix(std::to_string(count) + " of " + op.name);
      c.in = contribution(op, count, contribution_key(call_key, g.rank));
      c.out = blank(c.in.size());
      // A scan includes the caller, so rank 2 is due the fold of ranks 0, 1 and 2. On a reduce, a
      // rank that isn't the root expects its blank buffer back untouched.
      c.want = kind == Kind::scan ? folded(op, count, call_key, 0, g.rank)
               : kind == Kind::allreduce || g.rank == root
                   ? folded(op, count, call_key, 0, g.size - 1)
                   : c.out;
      if (kind == Kind::reduce)
        return nonblocking
                   ? MPE_Ireduce(c.in.data(), c.out.data(), count, op.type, op.op, root, g.comm, r)
                   : MPI_Reduce(c.in.data(), c.out.data(), count, op.type, op.op, root, g.comm);
      if (kind == Kind::allreduce)
        return nonblocking
                   ? MPE_Iallreduce(c.in.data(), c.out.data(), count, op.type, op.op, g.comm, r)
                   : MPI_Allreduce(c.in.data(), c.out.data(), count, op.type, op.op, g.comm);
      return nonblocking ? MPE_Iscan(c.in.data(), c.out.data(), count, op.type, op.op, g.comm, r)
                         : MPI_Scan(c.in.data(), c.out.data(), count, op.type, op.op, g.comm);
    }

    case Kind::reduce_scatter: {
      const Reduction& op = reductions()[std::size_t(d.below(int(reductions().size())))];
      // Either large blocks, which together stay within `most_reduced_items`, or blocks of at most
      // 16 items. Single ranks can draw 0 and then receive nothing.
      const int most = d.chance(30) ? most_reduced_items / g.size : 16;
      for (int rank = 0; rank < g.size; ++rank) c.counts.push_back(d.below(most + 1));
      const int total = std::accumulate(c.counts.begin(), c.counts.end(), 0);
      // Where this rank's block starts, in items. With counts {3, 0, 5}, rank 2 has `before` 3 and
      // `mine` 5 out of a total of 8.
      const int before = std::accumulate(c.counts.begin(), c.counts.begin() + g.rank, 0);
      const int mine = c.counts[std::size_t(g.rank)];
      suffix(std::to_string(total) + " of " + op.name);
      c.in = contribution(op, total, contribution_key(call_key, g.rank));
      c.out = blank(std::size_t(mine) * op.size);
      // The model folds the whole vector and then cuts out the own block, as the operation is
      // defined: reduce first, scatter after.
      const std::vector<std::byte> sum = folded(op, total, call_key, 0, g.size - 1);
      const auto from = sum.begin() + std::ptrdiff_t(std::size_t(before) * op.size);
      c.want.assign(from, from + std::ptrdiff_t(c.out.size()));
      return nonblocking ? MPE_Ireduce_scatter(c.in.data(), c.out.data(), c.counts.data(), op.type,
                                               op.op, g.comm, r)
                         : MPI_Reduce_scatter(c.in.data(), c.out.data(), c.counts.data(), op.type,
                                              op.op, g.comm);
    }

    case Kind::gather:
    case Kind::scatter:
    case Kind::allgather:
    case Kind::alltoall: {
      const Layout& l = layouts()[std::size_t(d.below(int(layouts().size())))];
      // The limit is divided by the number of ranks because the full buffers hold a block for each
      // of them: with 4 ranks it is 49152 bytes a block.
      const int count = draw_count(d, l, most_block_bytes / std::size_t(g.size));
      const int root = d.below(g.size);
      suffix(std::to_string(count) + " '" + l.name + "' a block, root " + std::to_string(root));
      const std::size_t block = std::size_t(count) * std::size_t(l.extent);
      const std::size_t all = block * std::size_t(g.size);
      const int items = count * g.size;
      // What arrives is one block from each rank, in rank order.
      std::vector<std::byte> arriving;
      for (int rank = 0; rank < g.size; ++rank) {
        std::vector<std::byte> from;
        // With a scatter all data comes from the root, so one pass is enough: the root's buffer is
        // rebuilt, cut down to the block at this rank's place, and the loop is left.
        if (kind == Kind::scatter) {
          from = seeded(all, contribution_key(call_key, root));
          from.erase(from.begin(), from.begin() + std::ptrdiff_t(block * std::size_t(g.rank)));
          from.resize(block);
          arriving = from;
          break;
        }
        // In an alltoall each sender holds a block for every rank, and the one at the receiver's
        // rank is meant for it. With blocks of 100 bytes, rank 2 gets bytes 200 to 299 of each
        // sender. For gather and allgather the sender's only block starts at 0.
        from = seeded(kind == Kind::alltoall ? all : block, contribution_key(call_key, rank));
        const std::size_t at = kind == Kind::alltoall ? block * std::size_t(g.rank) : 0;
        arriving.insert(arriving.end(), from.begin() + std::ptrdiff_t(at),
                        from.begin() + std::ptrdiff_t(at + block));
      }
      const std::uint64_t my_key = contribution_key(call_key, g.rank);
      if (kind == Kind::gather) {
        c.in = seeded(block, my_key);
        // MPI ignores the receive arguments on ranks other than the root, so an empty buffer will
        // do there, and the check compares empty with empty.
        c.out = blank(g.rank == root ? all : 0);
        c.want = g.rank == root ? expected_items(l, items, arriving) : c.out;
        return nonblocking ? MPE_Igather(c.in.data(), count, l.type, c.out.data(), count, l.type,
                                         root, g.comm, r)
                           : MPI_Gather(c.in.data(), count, l.type, c.out.data(), count, l.type,
                                        root, g.comm);
      }
      if (kind == Kind::scatter) {
        // Likewise the send arguments count at the root alone; here `my_key` is the key from which
        // the receivers modelled their blocks.
        c.in = g.rank == root ? seeded(all, my_key) : std::vector<std::byte>{};
        c.out = blank(block);
        c.want = expected_items(l, count, arriving);
        return nonblocking ? MPE_Iscatter(c.in.data(), count, l.type, c.out.data(), count, l.type,
                                          root, g.comm, r)
                           : MPI_Scatter(c.in.data(), count, l.type, c.out.data(), count, l.type,
                                         root, g.comm);
      }
      c.in = seeded(kind == Kind::alltoall ? all : block, my_key);
      c.out = blank(all);
      // `arriving` holds `items` items, a block of `count` from each rank, so the whole receive
      // buffer is checked as one run.
      c.want = expected_items(l, items, arriving);
      if (kind == Kind::allgather)
        return nonblocking
                   ? MPE_Iallgather(c.in.data(), count, l.type, c.out.data(), count, l.type, g.comm,
                                    r)
                   : MPI_Allgather(c.in.data(), count, l.type, c.out.data(), count, l.type, g.comm);
      return nonblocking
                 ? MPE_Ialltoall(c.in.data(), count, l.type, c.out.data(), count, l.type, g.comm, r)
                 : MPI_Alltoall(c.in.data(), count, l.type, c.out.data(), count, l.type, g.comm);
    }

    // Not a collective and never drawn, as `run_calls` draws below this value; it is listed so
    // that the switch names every enumerator.
    case Kind::kinds: break;
  }
  return MPI_SUCCESS;
}

// Makes 0 to 12 calls on one communicator. Blocking calls may run while earlier nonblocking ones
// are still in flight there, which MPI allows as long as every rank starts them in the same order;
// the shared draws see to that.
void run_calls(Round& round, const Group& g) {
  const int calls = round.draws.below(most_calls + 1);
  // Held by pointer so that a Call stays at its address when the vector grows.
  std::vector<std::unique_ptr<Call>> in_flight;
  const auto finish = [&] {
    std::vector<MPI_Request> requests;
    // MPI_Waitall completes these copies; the handles left in the Calls are stale from then on and
    // are dropped with them by the clear below.
    for (auto& c : in_flight) requests.push_back(c->request);
    check_call(round, "MPI_Waitall",
               MPI_Waitall(int(requests.size()), requests.data(), MPI_STATUSES_IGNORE));
    // Compared only after all requests are complete, since until then MPI may still write to the
    // output buffers.
    for (auto& c : in_flight) expect_bytes(round, c->what, c->out, c->want);
    in_flight.clear();
  };
  for (int k = 0; k < calls; ++k) {
    const auto kind = Kind(round.draws.below(int(Kind::kinds)));
    const bool nonblocking = round.draws.chance(nonblocking_percent);
    auto c = std::make_unique<Call>();
    // The key sets this call's data apart from the round's other calls: k tells calls on one
    // communicator apart, and the flag tells the thread's own communicator from a duplicate or
    // split.
    const int rc =
        start(round, g, kind, nonblocking,
              key_of(round.key, std::uint64_t(g.comm != round.comm), std::uint64_t(k)), *c);
    check_call(round, c->what.c_str(), rc);
    if (nonblocking) {
      in_flight.push_back(std::move(c));
      // The threshold is drawn anew after each nonblocking start and lies between 1 and 3, so
      // calls are completed singly or in groups, and a third one in flight always triggers the
      // wait.
      if (int(in_flight.size()) >= 1 + round.draws.below(most_in_flight)) finish();
    } else {
      expect_bytes(round, c->what, c->out, c->want);
    }
  }
  // Completes what is still in flight, so the caller may free the communicator afterwards. With
  // nothing left it waits on zero requests, which succeeds at once.
  finish();
}

// A split in which every rank draws a colour, sometimes none, and a key; the model orders each
// part by key and then by old rank.
void on_split(Round& round) {
  constexpr int most_colours = 3;
  std::vector<int> colour(std::size_t(round.size)), order(std::size_t(round.size));
  // Each rank draws for all ranks, not just for itself. That keeps the draws in step and lets it
  // work out the whole split without communication.
  for (int rank = 0; rank < round.size; ++rank) {
    colour[std::size_t(rank)] =
        round.draws.chance(15) ? MPI_UNDEFINED : round.draws.below(most_colours);
    // With just four order values ties are likely, and they put the tie-break by old rank to the
    // test.
    order[std::size_t(rank)] = round.draws.below(4);
  }
  MPI_Comm part = MPI_COMM_NULL;
  check_call(round, "MPI_Comm_split",
             MPI_Comm_split(round.comm, colour[std::size_t(round.rank)],
                            order[std::size_t(round.rank)], &part));
  const int mine = colour[std::size_t(round.rank)];
  // MPI_Comm_split is collective, so a rank without colour has to call it too. It gets
  // MPI_COMM_NULL, which must be neither used nor freed, and returns with its draws where the
  // other ranks restore theirs.
  if (mine == MPI_UNDEFINED) {
    expect(part == MPI_COMM_NULL, round,
           "MPI_Comm_split gave a communicator to a rank without colour");
    return;
  }
  Group g{part, 0, 0, "a split"};
  for (int rank = 0; rank < round.size; ++rank) {
    if (colour[std::size_t(rank)] != mine) continue;
    ++g.size;
    // Counts the members that sort before this rank. With orders {2, 0, 2, 1} and one colour, the
    // new sequence is old ranks 1, 3, 0, 2, so old rank 2 becomes rank 3.
    const auto before = std::pair{order[std::size_t(rank)], rank} <
                        std::pair{order[std::size_t(round.rank)], round.rank};
    g.rank += before;
  }
  // MPI's own answer is checked before any call is made, because the expected results rest on the
  // model's rank and size.
  int rank = -1, size = -1;
  MPI_Comm_rank(part, &rank);
  MPI_Comm_size(part, &size);
  expect(rank == g.rank && size == g.size, round,
         "MPI_Comm_split made rank " + std::to_string(rank) + " of " + std::to_string(size) +
             ", not " + std::to_string(g.rank) + " of " + std::to_string(g.size));
  // Each part draws its calls from its own colour, so that the round's draws stay alike on
  // every rank, whichever part it is in.
  const Draws after = round.draws;
  // The second part of the key is 3, where `run_calls` uses 0 or 1, so these draws are seeded
  // apart from the data of the calls.
  round.draws = Draws(key_of(round.key, std::uint64_t(most_colours), std::uint64_t(mine)));
  run_calls(round, g);
  // Parts of different colour have made different numbers of draws by now. Without going back to
  // the saved state, the ranks would disagree on whatever the round draws next.
  round.draws = after;
  MPI_Comm_free(&part);
}

}  // namespace

// Runs one of the three variants, chosen by a draw the ranks share, since duplicating and
// splitting are collective themselves. `part` is set first, as failures and trace lines print it.
void run_collectives(Round& round) {
  round.part = "collectives";
  switch (round.draws.below(3)) {
    case 0:
      run_calls(round, {round.comm, round.rank, round.size, "the thread's communicator"});
      return;
    case 1: {
      MPI_Comm copy;
      check_call(round, "MPI_Comm_dup", MPI_Comm_dup(round.comm, &copy));
      // A duplicate has the same ranks in the same order, so the round's rank and size hold for it
      // as well.
      run_calls(round, {copy, round.rank, round.size, "a duplicate"});
      MPI_Comm_free(&copy);
      return;
    }
    default: on_split(round); return;
  }
}

}  // namespace soak
