// The node-aware collectives in real jobs, through the public interface: barrier, broadcast,
// reduce, allreduce and the all-to-all on even, uneven and interleaved placements, at sizes on both
// sides of the thresholds where their forms change (128 and 2048 bytes, the 65536-byte scratch
// buffer, and four buffers). The same program runs with shared memory turned off, which gives the
// reference behaviour; its results must not differ.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "mpi.h"

namespace {

int rank_in(MPI_Comm comm) {
  int r;
  MPI_Comm_rank(comm, &r);
  return r;
}
int size_of(MPI_Comm comm) {
  int n;
  MPI_Comm_size(comm, &n);
  return n;
}

// Element counts of 4-byte ints whose byte sizes straddle every threshold.
const std::vector<int> int_counts = {0,    1,    32,    33,    512,   513,
                                     2048, 4096, 16384, 16385, 65536, 65537};

// Vectors that identify their sender and position, so that a misplaced chunk shows.
int value(int task, int k) { return task * 7919 + k % 1000003; }
// The MPI_INT sum of position k over n tasks.
int summed_value(int n, int k) {
  long long sum = 0;
  for (int t = 0; t < n; ++t) sum += value(t, k);
  return int(sum);
}

// Blocks of (r + 1) * scale ints for rank r, every third one empty, each after a gap.
struct GappedBlocks {
  static constexpr int gap = 3;
  std::vector<int> counts, displs;
  int total = 0;
  GappedBlocks(int n, int scale) : counts(std::size_t(n)), displs(std::size_t(n)) {
    for (std::size_t r = 0; r < counts.size(); ++r) {
      counts[r] = r % 3 == 1 ? 0 : int(r + 1) * scale;
      displs[r] = total + gap;
      total += counts[r] + gap;
    }
  }
};

// A task's own block of `own` ints as it sends or receives it: as plain ints, or with `strided`
// as one vector of every other int.
struct OwnBlock {
  MPI_Datatype type = MPI_INT;
  int count, stride;
  OwnBlock(int own, bool strided) : count(strided && own > 0 ? 1 : own), stride(strided ? 2 : 1) {
    if (strided && own > 0) {
      MPI_Type_vector(own, 1, 2, MPI_INT, &type);
      MPI_Type_commit(&type);
    }
  }
  ~OwnBlock() {
    if (type != MPI_INT) MPI_Type_free(&type);
  }
  OwnBlock(const OwnBlock&) = delete;
  OwnBlock& operator=(const OwnBlock&) = delete;
};

// The comms every test runs on: the world, a duplicate with keys reversed (rank 0 is the last task
// in node order) and the odd/even halves of the world.
struct Comms {
  MPI_Comm reversed = MPI_COMM_NULL, halves = MPI_COMM_NULL;
  Comms() {
    const int me = rank_in(MPI_COMM_WORLD);
    MPI_Comm_split(MPI_COMM_WORLD, 0, -me, &reversed);
    MPI_Comm_split(MPI_COMM_WORLD, me % 2, me, &halves);
  }
  ~Comms() {
    MPI_Comm_free(&reversed);
    MPI_Comm_free(&halves);
  }
  std::vector<MPI_Comm> all() const { return {MPI_COMM_WORLD, reversed, halves}; }
};

TEST(NodeCollectives, BroadcastFromEveryRootDeliversEveryByte) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int count : int_counts) {
      for (int root = 0; root < n; root += (n > 3 ? n / 3 : 1)) {
        std::vector<int> buf(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) buf[std::size_t(k)] = me == root ? value(root, k) : -1;
        ASSERT_EQ(MPI_Bcast(buf.data(), count, MPI_INT, root, comm), MPI_SUCCESS);
        int bad = 0;
        for (int k = 0; k < count; ++k) bad += buf[std::size_t(k)] != value(root, k);
        EXPECT_EQ(bad, 0) << "count " << count << " root " << root << " of " << n;
      }
    }
  }
}

// Laid-out types pass the node's chunk slots piece by piece: one strided element that spans
// every chunk; 12-byte elements 16 bytes apart that chunk boundaries cut; and elements whose int
// follows a vector of an empty type, a piece of no bytes. The gaps between the data keep what
// they held.
enum class Spread { one_vector, triples, empty_inside };

// The type, how many of it carry `ints` ints, and where they lie: in every `period` ints, the
// `used` ones from `first`.
struct SpreadType {
  MPI_Datatype type = MPI_DATATYPE_NULL;
  int count = 1, period = 1, first = 0, used = 1;
  SpreadType(Spread s, int ints) {
    if (s == Spread::one_vector) {
      MPI_Type_vector(ints, 1, 2, MPI_INT, &type);
      period = 2;
    } else if (s == Spread::triples) {
      MPI_Datatype three;
      MPI_Type_contiguous(3, MPI_INT, &three);
      MPI_Type_create_resized(three, 0, 4 * sizeof(int), &type);
      MPI_Type_free(&three);
      count = ints / 3;
      period = 4;
      used = 3;
    } else {
      MPI_Datatype empty, nothing, pair;
      MPI_Type_contiguous(0, MPI_INT, &empty);
      MPI_Type_vector(4, 1, 2, empty, &nothing);
      const int lengths[] = {1, 1};
      const MPI_Aint at[] = {0, sizeof(int)};
      const MPI_Datatype parts[] = {nothing, MPI_INT};
      MPI_Type_create_struct(2, lengths, at, parts, &pair);
      MPI_Type_create_resized(pair, 0, 2 * sizeof(int), &type);
      MPI_Type_free(&empty);
      MPI_Type_free(&nothing);
      MPI_Type_free(&pair);
      count = ints;
      period = 2;
      first = 1;
    }
    MPI_Type_commit(&type);
  }
  ~SpreadType() { MPI_Type_free(&type); }
  bool data_at(std::size_t k) const {
    const int at = int(k % std::size_t(period));
    return at >= first && at < first + used;
  }
};

TEST(NodeCollectives, BroadcastOfALaidOutTypeKeepsItsGaps) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int ints : {3, 2049, 8193, 40002}) {
      for (const Spread spread : {Spread::one_vector, Spread::triples, Spread::empty_inside}) {
        const SpreadType t{spread, ints};
        const int root = n - 1;
        std::vector<int> buf(std::size_t(ints / t.used * t.period), -7);
        for (std::size_t k = 0; k < buf.size(); ++k) {
          if (t.data_at(k)) buf[k] = me == root ? value(root, int(k)) : -1;
        }
        ASSERT_EQ(MPI_Bcast(buf.data(), t.count, t.type, root, comm), MPI_SUCCESS);
        int bad = 0;
        for (std::size_t k = 0; k < buf.size(); ++k) {
          bad += buf[k] != (t.data_at(k) ? value(root, int(k)) : -7);
        }
        EXPECT_EQ(bad, 0) << "ints " << ints << " spread " << int(spread) << " of " << n;
      }
    }
  }
}

// A type of bounds alone is dense and holds no byte: 2000 of them span more than a scratch
// buffer, yet nothing moves and nothing around the buffer is written.
TEST(NodeCollectives, BroadcastOfATypeOfBoundsAloneMovesNothing) {
  MPI_Datatype bounds;
  const int lengths[] = {1, 1};
  const MPI_Aint at[] = {0, 10 * sizeof(int)};
  const MPI_Datatype parts[] = {MPI_LB, MPI_UB};
  ASSERT_EQ(MPI_Type_struct(2, lengths, at, parts, &bounds), MPI_SUCCESS);
  ASSERT_EQ(MPI_Type_commit(&bounds), MPI_SUCCESS);
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int me = rank_in(comm);
    for (const int count : {1, 2000}) {
      std::vector<int> buf(std::size_t(count) * 10 + 16, me == 0 ? 5 : -7);
      ASSERT_EQ(MPI_Bcast(buf.data() + 8, count, bounds, 0, comm), MPI_SUCCESS);
      EXPECT_EQ(std::count(buf.begin(), buf.end(), me == 0 ? 5 : -7), std::ptrdiff_t(buf.size()))
          << "count " << count;
    }
  }
  MPI_Type_free(&bounds);
}

TEST(NodeCollectives, ReduceToEveryRootSums) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int count : int_counts) {
      for (int root = 0; root < n; root += (n > 3 ? n / 3 : 1)) {
        std::vector<int> mine(static_cast<std::size_t>(count)),
            sum(static_cast<std::size_t>(count), -1);
        for (int k = 0; k < count; ++k) mine[std::size_t(k)] = value(me, k);
        const bool in_place = me == root && count % 2 == 1;
        if (in_place) sum = mine;
        ASSERT_EQ(MPI_Reduce(in_place ? MPI_IN_PLACE : mine.data(), sum.data(), count, MPI_INT,
                             MPI_SUM, root, comm),
                  MPI_SUCCESS);
        if (me != root) continue;
        int bad = 0;
        for (int k = 0; k < count; ++k) bad += sum[std::size_t(k)] != summed_value(n, k);
        EXPECT_EQ(bad, 0) << "count " << count << " root " << root << " of " << n;
      }
    }
  }
}

// Sums of doubles depend on their order: every task must get the same bits.
TEST(NodeCollectives, AllreduceOfDoublesIsBitEqualOnEveryTask) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int count : {1, 16, 17, 256, 257, 8192, 8193, 32769}) {
      std::vector<double> mine(static_cast<std::size_t>(count)),
          sum(static_cast<std::size_t>(count));
      for (int k = 0; k < count; ++k) mine[std::size_t(k)] = 1.0 / (3.0 + me + k % 97) + 1e-9 * me;
      const bool in_place = count % 2 == 1;
      if (in_place) sum = mine;
      ASSERT_EQ(MPI_Allreduce(in_place ? MPI_IN_PLACE : mine.data(), sum.data(), count, MPI_DOUBLE,
                              MPI_SUM, comm),
                MPI_SUCCESS);
      std::vector<double> first(sum);
      ASSERT_EQ(MPI_Bcast(first.data(), count, MPI_DOUBLE, 0, comm), MPI_SUCCESS);
      int differ = 0;
      double worst = 0;
      for (int k = 0; k < count; ++k) {
        differ += first[std::size_t(k)] != sum[std::size_t(k)];
        double want = 0;
        for (int t = 0; t < n; ++t) want += 1.0 / (3.0 + t + k % 97) + 1e-9 * t;
        worst = std::max(worst, std::abs(want - sum[std::size_t(k)]));
      }
      EXPECT_EQ(differ, 0) << "count " << count << " of " << n;
      EXPECT_LT(worst, 1e-12) << "count " << count << " of " << n;
    }
  }
}

// Rank 0 of the reversed communicator is the last task in node order, off the node leaders'
// group; blocks of different lengths per task, empty ones among them, straddle the scratch
// buffer so that a node's tasks get their parts through their scratch buffers or by message.
TEST(NodeCollectives, ReduceScatterGivesEveryTaskTheSumsOfItsPart) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int scale : {1, 7, 3000, 17000}) {
      std::vector<int> counts(static_cast<std::size_t>(n)), starts(counts.size());
      int total = 0;
      for (int r = 0; r < n; ++r) {
        counts[std::size_t(r)] = r % 3 == 2 ? 0 : (r + 1) * scale;
        starts[std::size_t(r)] = total;
        total += counts[std::size_t(r)];
      }
      std::vector<int> mine(static_cast<std::size_t>(total));
      for (int k = 0; k < total; ++k) mine[std::size_t(k)] = value(me, k);
      const int own = counts[std::size_t(me)];
      std::vector<int> part(static_cast<std::size_t>(std::max(own, 1)), -1);
      const bool in_place = scale == 7;
      if (in_place) part = mine;
      ASSERT_EQ(MPI_Reduce_scatter(in_place ? MPI_IN_PLACE : mine.data(), part.data(),
                                   counts.data(), MPI_INT, MPI_SUM, comm),
                MPI_SUCCESS);
      int bad = 0;
      for (int k = 0; k < own; ++k)
        bad += part[std::size_t(k)] != summed_value(n, starts[std::size_t(me)] + k);
      EXPECT_EQ(bad, 0) << "scale " << scale << " rank " << me << " of " << n;
    }
  }
}

// Blocks of different lengths (empty ones among them) from every kind of root, straddling the
// scratch buffer; received as plain ints or spread out by a strided type.
TEST(NodeCollectives, ScattervHandsEveryTaskItsOwnBlock) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int scale : {1, 3000, 17000}) {
      for (int root = 0; root < n; root += (n > 3 ? n / 3 : 1)) {
        for (const bool strided : {false, true}) {
          const GappedBlocks b(n, scale);
          std::vector<int> all(static_cast<std::size_t>(me == root ? b.total : 0));
          for (int k = 0; k < int(all.size()); ++k) all[std::size_t(k)] = value(root, k);
          const int own = b.counts[std::size_t(me)];
          const OwnBlock block(own, strided);
          std::vector<int> got(static_cast<std::size_t>(std::max(own * block.stride, 1)), -1);
          ASSERT_EQ(MPI_Scatterv(all.data(), b.counts.data(), b.displs.data(), MPI_INT, got.data(),
                                 block.count, block.type, root, comm),
                    MPI_SUCCESS);
          int bad = 0;
          for (int k = 0; k < own; ++k) {
            bad += got[std::size_t(k * block.stride)] != value(root, b.displs[std::size_t(me)] + k);
          }
          EXPECT_EQ(bad, 0) << "scale " << scale << " root " << root << " rank " << me << " of "
                            << n << (strided ? " strided" : "");
        }
      }
    }
  }
}

// The same blocks gathered back: sent as plain ints or from a strided type, the root's own block
// in place or not, and the gaps between blocks left as they were.
TEST(NodeCollectives, GathervPutsEveryBlockAtItsDisplacement) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int scale : {1, 3000, 17000}) {
      for (int root = 0; root < n; root += (n > 3 ? n / 3 : 1)) {
        for (const bool strided : {false, true}) {
          const GappedBlocks b(n, scale);
          const int own = b.counts[std::size_t(me)];
          const OwnBlock block(own, strided);
          std::vector<int> mine(static_cast<std::size_t>(std::max(own * block.stride, 1)));
          for (int k = 0; k < own; ++k) mine[std::size_t(k * block.stride)] = value(me, k);
          std::vector<int> all(static_cast<std::size_t>(me == root ? b.total : 1), -7);
          const bool in_place = me == root && strided;
          if (in_place) {
            for (int k = 0; k < own; ++k)
              all[std::size_t(b.displs[std::size_t(me)] + k)] = value(me, k);
          }
          ASSERT_EQ(MPI_Gatherv(in_place ? MPI_IN_PLACE : mine.data(), block.count, block.type,
                                all.data(), b.counts.data(), b.displs.data(), MPI_INT, root, comm),
                    MPI_SUCCESS);
          if (me != root) continue;
          int bad = 0;
          for (int r = 0; r < n; ++r) {
            const int at = b.displs[std::size_t(r)];
            for (int k = 0; k < GappedBlocks::gap; ++k)
              bad += all[std::size_t(at - GappedBlocks::gap + k)] != -7;
            for (int k = 0; k < b.counts[std::size_t(r)]; ++k) {
              bad += all[std::size_t(at + k)] != value(r, k);
            }
          }
          EXPECT_EQ(bad, 0) << "scale " << scale << " root " << root << " of " << n
                            << (strided ? " strided" : "");
        }
      }
    }
  }
}

// One task's block is twice as long as the room it goes to: the task that owns the room (the
// receiver of a scatterv, the root of a gatherv) gets MPI_ERR_TRUNCATE and the room keeps what it
// held; every other task succeeds. Each task in turn is the odd one, so that the root, a member of
// the root's node, another node's leader and its members all take that part; blocks within a
// scratch buffer and beyond it. A gatherv root may drop a whole node's blocks with the odd one,
// but never takes a part of any block.
TEST(NodeCollectives, ABlockLongerThanItsRoomMovesNothingAndIsReported) {
  const Comms comms;
  constexpr int untouched = -7;
  for (MPI_Comm comm : comms.all()) {
    ASSERT_EQ(MPI_Comm_set_errhandler(comm, MPI_ERRORS_RETURN), MPI_SUCCESS);
    const int n = size_of(comm), me = rank_in(comm), root = 0;
    const auto truncated = [](int rc) {
      int cls = MPI_SUCCESS;
      MPI_Error_class(rc, &cls);
      return cls == MPI_ERR_TRUNCATE;
    };
    for (const int count : {4, 20000}) {
      // Block r of the root's buffer: `count` ints from r x stride, then a gap.
      const int stride = 2 * count + 1;
      for (int odd = 0; odd < n; ++odd) {
        SCOPED_TRACE("count " + std::to_string(count) + " odd " + std::to_string(odd) + " rank " +
                     std::to_string(me) + " of " + std::to_string(n));
        std::vector<int> counts(std::size_t(n), count), displs(counts.size());
        for (int r = 0; r < n; ++r) displs[std::size_t(r)] = r * stride;
        const std::size_t all_size = std::size_t(n) * std::size_t(stride);

        counts[std::size_t(odd)] = 2 * count;
        std::vector<int> all(all_size);
        for (std::size_t k = 0; k < all.size(); ++k) all[k] = value(root, int(k));
        std::vector<int> room(std::size_t(stride), untouched);
        const int rc = MPI_Scatterv(all.data(), counts.data(), displs.data(), MPI_INT, room.data(),
                                    count, MPI_INT, root, comm);
        if (me == odd) {
          EXPECT_TRUE(truncated(rc)) << "scatterv gave " << rc;
          EXPECT_EQ(std::count(room.begin(), room.end(), untouched), stride) << "scatterv";
        } else {
          ASSERT_EQ(rc, MPI_SUCCESS) << "scatterv";
          int bad = 0;
          for (int k = 0; k < count; ++k)
            bad += room[std::size_t(k)] != value(root, me * stride + k);
          EXPECT_EQ(bad, 0) << "scatterv";
        }

        std::vector<int> mine(std::size_t(2 * count));
        for (int k = 0; k < 2 * count; ++k) mine[std::size_t(k)] = value(me, k);
        counts[std::size_t(odd)] = count;
        std::fill(all.begin(), all.end(), untouched);
        const int grc = MPI_Gatherv(mine.data(), me == odd ? 2 * count : count, MPI_INT, all.data(),
                                    counts.data(), displs.data(), MPI_INT, root, comm);
        if (me != root) {
          EXPECT_EQ(grc, MPI_SUCCESS) << "gatherv";
          continue;
        }
        EXPECT_TRUE(truncated(grc)) << "gatherv gave " << grc;
        for (int r = 0; r < n; ++r) {
          const auto from = all.begin() + std::ptrdiff_t(r) * stride;
          const int left = int(std::count(from, from + stride, untouched));
          if (r == odd || left == stride) {
            EXPECT_EQ(left, stride) << "gatherv block " << r;
            continue;
          }
          int bad = left != stride - count;
          for (int k = 0; k < count; ++k) bad += from[k] != value(r, k);
          EXPECT_EQ(bad, 0) << "gatherv block " << r;
        }
      }
    }
    MPI_Comm_set_errhandler(comm, MPI_ERRORS_ARE_FATAL);
  }
}

// Equal blocks, whose size decides between the halving tree and the direct fan-out among the node
// leaders (32768 bytes) and between scratch buffers and messages on a node (one scratch buffer),
// on both sides of each; scattered and gathered back, the root's own block in place every other
// time.
TEST(NodeCollectives, ScatterAndGatherMoveEveryBlock) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int count : {0, 1, 1000, 8191, 8192, 16384, 16385, 17000}) {
      for (int root = 0; root < n; root += (n > 3 ? n / 3 : 1)) {
        const bool in_place = me == root && count % 2 == 0;
        const std::size_t all_size = me == root ? std::size_t(n) * std::size_t(count) : 1;
        std::vector<int> all(all_size, -1), mine(std::size_t(std::max(count, 1)), -1);
        if (me == root) {
          for (std::size_t k = 0; k < std::size_t(n) * std::size_t(count); ++k) {
            all[k] = value(root, int(k));
          }
        }
        ASSERT_EQ(MPI_Scatter(all.data(), count, MPI_INT, in_place ? MPI_IN_PLACE : mine.data(),
                              count, MPI_INT, root, comm),
                  MPI_SUCCESS);
        int bad = 0;
        if (!in_place) {
          for (int k = 0; k < count; ++k) {
            bad += mine[std::size_t(k)] != value(root, me * count + k);
          }
        }
        EXPECT_EQ(bad, 0) << "scatter count " << count << " root " << root << " of " << n;
        for (int k = 0; k < count; ++k) mine[std::size_t(k)] = value(me, k);
        if (me == root) std::fill(all.begin(), all.end(), -1);
        if (in_place) {
          for (int k = 0; k < count; ++k) all[std::size_t(me * count + k)] = value(me, k);
        }
        ASSERT_EQ(MPI_Gather(in_place ? MPI_IN_PLACE : mine.data(), count, MPI_INT, all.data(),
                             count, MPI_INT, root, comm),
                  MPI_SUCCESS);
        if (me != root) continue;
        for (int r = 0; r < n; ++r) {
          for (int k = 0; k < count; ++k) {
            bad += all[std::size_t(r * count + k)] != value(r, k);
          }
        }
        EXPECT_EQ(bad, 0) << "gather count " << count << " root " << root << " of " << n;
      }
    }
  }
}

// A type resized to extent 0 that holds one int repeats it count times: the whole count still
// moves, through the scratch buffers and, past their size, by message, in both directions.
TEST(NodeCollectives, ScatterAndGatherOfATypeOfExtentZeroMoveItsData) {
  MPI_Datatype repeated;
  ASSERT_EQ(MPI_Type_create_resized(MPI_INT, 0, 0, &repeated), MPI_SUCCESS);
  ASSERT_EQ(MPI_Type_commit(&repeated), MPI_SUCCESS);
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm), root = n - 1;
    for (const int count : {1, 3, 2000, 17000}) {
      std::vector<int> counts(std::size_t(n), count), displs(counts.size());
      for (int r = 0; r < n; ++r) displs[std::size_t(r)] = r * count;
      const int one = value(me, 0);
      std::vector<int> all(std::size_t(n) * std::size_t(count), -1), mine(std::size_t(count), -1);
      // The wrong ints of the root's gathered blocks, or of the own scattered block.
      const auto gathered_wrong = [&] {
        int bad = 0;
        for (std::size_t k = 0; k < all.size(); ++k) bad += all[k] != value(int(k) / count, 0);
        std::fill(all.begin(), all.end(), -1);
        return bad;
      };
      const auto scattered_wrong = [&] {
        const int bad = int(std::count(mine.begin(), mine.end(), value(root, 0)));
        std::fill(mine.begin(), mine.end(), -1);
        return count - bad;
      };
      ASSERT_EQ(MPI_Gather(&one, count, repeated, all.data(), count, MPI_INT, root, comm),
                MPI_SUCCESS);
      if (me == root) {
        EXPECT_EQ(gathered_wrong(), 0) << "gather " << count << " of " << n;
      }
      ASSERT_EQ(MPI_Gatherv(&one, count, repeated, all.data(), counts.data(), displs.data(),
                            MPI_INT, root, comm),
                MPI_SUCCESS);
      if (me == root) {
        EXPECT_EQ(gathered_wrong(), 0) << "gatherv " << count << " of " << n;
      }
      ASSERT_EQ(MPI_Scatter(&one, count, repeated, mine.data(), count, MPI_INT, root, comm),
                MPI_SUCCESS);
      EXPECT_EQ(scattered_wrong(), 0) << "scatter " << count << " of " << n;
      ASSERT_EQ(MPI_Scatterv(&one, counts.data(), displs.data(), repeated, mine.data(), count,
                             MPI_INT, root, comm),
                MPI_SUCCESS);
      EXPECT_EQ(scattered_wrong(), 0) << "scatterv " << count << " of " << n;
    }
  }
  MPI_Type_free(&repeated);
}

// How the all-to-all's blocks are laid out on either side. A send type resized to extent 0 holds
// one int that every element and every block repeats; a receive type whose data starts 4 bytes
// into its element must leave those bytes alone; a strided one leaves a gap after each int.
enum class A2aLayout { plain, zero_extent_send, shifted_recv, strided_recv };

struct A2aTypes {
  MPI_Datatype send = MPI_INT, recv = MPI_INT;
  int recv_offset = 0, recv_stride = 1;  // in ints: where received int i lands
  explicit A2aTypes(A2aLayout l) {
    if (l == A2aLayout::zero_extent_send) {
      MPI_Type_create_resized(MPI_INT, 0, 0, &send);
      MPI_Type_commit(&send);
    } else if (l == A2aLayout::shifted_recv) {
      const int one = 1;
      const MPI_Aint at = sizeof(int);
      const MPI_Datatype in = MPI_INT;
      MPI_Type_create_struct(1, &one, &at, &in, &recv);
      MPI_Type_commit(&recv);
      recv_offset = 1;
    } else if (l == A2aLayout::strided_recv) {
      MPI_Type_create_resized(MPI_INT, 0, 2 * sizeof(int), &recv);
      MPI_Type_commit(&recv);
      recv_stride = 2;
    }
  }
  ~A2aTypes() {
    if (send != MPI_INT) MPI_Type_free(&send);
    if (recv != MPI_INT) MPI_Type_free(&recv);
  }
};

// Blocks on both sides of every threshold, and per task on both sides of the scratch buffer, so
// that a node's tasks trade them in one go or in rounds; every layout of A2aLayout.
TEST(NodeCollectives, AlltoallDeliversEveryBlockToItsPlace) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (const int count : {0, 1, 32, 33, 512, 513, 1800, 16384, 16385, 65536, 65537}) {
      for (const A2aLayout layout : {A2aLayout::plain, A2aLayout::zero_extent_send,
                                     A2aLayout::shifted_recv, A2aLayout::strided_recv}) {
        if (layout != A2aLayout::plain && count > 16385) continue;
        const A2aTypes types{layout};
        const bool zero = layout == A2aLayout::zero_extent_send;
        const std::size_t total = std::size_t(n) * std::size_t(count);
        std::vector<int> out(zero ? 1 : std::max<std::size_t>(total, 1));
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = value(me, int(k));
        const std::size_t room = std::size_t(types.recv_offset) + total * types.recv_stride;
        std::vector<int> in(std::max<std::size_t>(room, 1), -7);
        ASSERT_EQ(MPI_Alltoall(out.data(), count, types.send, in.data(), count, types.recv, comm),
                  MPI_SUCCESS);
        int bad = 0;
        for (std::size_t k = 0; k < room; ++k) {
          const std::size_t at = k - std::size_t(types.recv_offset);
          if (k < std::size_t(types.recv_offset) || at % types.recv_stride != 0) {
            bad += in[k] != -7;
            continue;
          }
          const std::size_t i = at / types.recv_stride;
          const int r = int(i / std::size_t(count)), element = int(i % std::size_t(count));
          bad += in[k] != value(r, zero ? 0 : me * count + element);
        }
        EXPECT_EQ(bad, 0) << "count " << count << " layout " << int(layout) << " rank " << me
                          << " of " << n;
      }
    }
  }
}

// Different collectives back to back, with one task late, reuse the same control blocks: none
// may take a block still published by the call before.
TEST(NodeCollectives, MixedCallsBackToBackWithALateTask) {
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    const int n = size_of(comm), me = rank_in(comm);
    for (int round = 0; round < 20; ++round) {
      if (me == round % n) {
        volatile double spin = 0;
        for (int i = 0; i < 200000; ++i) spin = spin + i;
      }
      const int count = round % 3 == 0 ? 16000 : 3;
      std::vector<int> a(static_cast<std::size_t>(count), me),
          b(static_cast<std::size_t>(count), -1);
      ASSERT_EQ(MPI_Allreduce(a.data(), b.data(), count, MPI_INT, MPI_MAX, comm), MPI_SUCCESS);
      EXPECT_EQ(b[0], n - 1);
      ASSERT_EQ(MPI_Barrier(comm), MPI_SUCCESS);
      const int root = (round * 5) % n;
      std::vector<int> c(static_cast<std::size_t>(count), me == root ? round : -1);
      ASSERT_EQ(MPI_Bcast(c.data(), count, MPI_INT, root, comm), MPI_SUCCESS);
      EXPECT_EQ(c[std::size_t(count - 1)], round);
      std::vector<int> d(static_cast<std::size_t>(count), -1);
      ASSERT_EQ(MPI_Reduce(a.data(), d.data(), count, MPI_INT, MPI_SUM, root, comm), MPI_SUCCESS);
      if (me == root) {
        EXPECT_EQ(d[std::size_t(count - 1)], n * (n - 1) / 2);
      }
      std::vector<int> e(std::size_t(n) * std::size_t(count), -1);
      for (std::size_t k = 0; k < e.size(); ++k) e[k] = me * n + int(k / std::size_t(count));
      std::vector<int> f(e.size(), -1);
      ASSERT_EQ(MPI_Alltoall(e.data(), count, MPI_INT, f.data(), count, MPI_INT, comm),
                MPI_SUCCESS);
      int bad = 0;
      for (std::size_t k = 0; k < f.size(); ++k) {
        bad += f[k] != int(k / std::size_t(count)) * n + me;
      }
      EXPECT_EQ(bad, 0) << "round " << round;
    }
  }
}

// More communicators than a node has control blocks for (with a 16 MiB scratch buffer the pool
// holds 15): the later ones run over messages, and freeing them gives the blocks back.
TEST(NodeCollectives, ManyCommunicatorsAtOnceStillComputeRightly) {
  std::vector<MPI_Comm> dups(40, MPI_COMM_NULL);
  for (MPI_Comm& c : dups) ASSERT_EQ(MPI_Comm_dup(MPI_COMM_WORLD, &c), MPI_SUCCESS);
  const int n = size_of(MPI_COMM_WORLD), me = rank_in(MPI_COMM_WORLD);
  for (MPI_Comm c : {dups.front(), dups.back()}) {
    int one = 1, sum = 0, root_sum = -1;
    ASSERT_EQ(MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, c), MPI_SUCCESS);
    EXPECT_EQ(sum, n);
    ASSERT_EQ(MPI_Reduce(&me, &root_sum, 1, MPI_INT, MPI_SUM, n - 1, c), MPI_SUCCESS);
    if (me == n - 1) {
      EXPECT_EQ(root_sum, n * (n - 1) / 2);
    }
    ASSERT_EQ(MPI_Barrier(c), MPI_SUCCESS);
  }
  for (MPI_Comm& c : dups) MPI_Comm_free(&c);
  MPI_Comm again;
  ASSERT_EQ(MPI_Comm_dup(MPI_COMM_WORLD, &again), MPI_SUCCESS);
  int one = 1, sum = 0;
  ASSERT_EQ(MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, again), MPI_SUCCESS);
  EXPECT_EQ(sum, n);
  MPI_Comm_free(&again);
}

// With the closest checking a root outside the communicator is every task's own argument error in
// each rooted call: no task sets up the node grouping around it (that would read the root's task),
// each reports it, and the paths still work afterwards.
TEST(NodeCollectives, ARootOutsideTheGroupIsRefusedEverywhereAtTheClosestChecking) {
  const char* level = std::getenv("MP_ZAMDEVELOP");
  if (!level || std::string(level) != "DEVELOP") GTEST_SKIP() << "runs with MP_ZAMDEVELOP=DEVELOP";
  const Comms comms;
  for (MPI_Comm comm : comms.all()) {
    ASSERT_EQ(MPI_Comm_set_errhandler(comm, MPI_ERRORS_RETURN), MPI_SUCCESS);
    const int n = size_of(comm), me = rank_in(comm);
    std::vector<int> all(std::size_t(n) * 2, me), mine(2, me), counts(std::size_t(n), 2);
    std::vector<int> displs(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) displs[std::size_t(k)] = 2 * k;
    const auto refused = [](int rc) {
      int cls = MPI_SUCCESS;
      MPI_Error_class(rc, &cls);
      return cls == MPI_ERR_ROOT;
    };
    for (int root : {n, 1000000000}) {
      EXPECT_TRUE(refused(MPI_Bcast(mine.data(), 2, MPI_INT, root, comm))) << root;
      EXPECT_TRUE(refused(MPI_Reduce(mine.data(), all.data(), 2, MPI_INT, MPI_SUM, root, comm)))
          << root;
      EXPECT_TRUE(refused(MPI_Scatter(all.data(), 2, MPI_INT, mine.data(), 2, MPI_INT, root, comm)))
          << root;
      EXPECT_TRUE(refused(MPI_Gather(mine.data(), 2, MPI_INT, all.data(), 2, MPI_INT, root, comm)))
          << root;
      EXPECT_TRUE(refused(MPI_Scatterv(all.data(), counts.data(), displs.data(), MPI_INT,
                                       mine.data(), 2, MPI_INT, root, comm)))
          << root;
      EXPECT_TRUE(refused(MPI_Gatherv(mine.data(), 2, MPI_INT, all.data(), counts.data(),
                                      displs.data(), MPI_INT, root, comm)))
          << root;
    }
    std::fill(all.begin(), all.end(), -1);
    ASSERT_EQ(MPI_Gather(&me, 1, MPI_INT, all.data(), 1, MPI_INT, n - 1, comm), MPI_SUCCESS);
    if (me == n - 1) {
      for (int k = 0; k < n; ++k) EXPECT_EQ(all[std::size_t(k)], k);
    }
    MPI_Comm_set_errhandler(comm, MPI_ERRORS_ARE_FATAL);
  }
}

}  // namespace
