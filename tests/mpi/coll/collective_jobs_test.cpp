// Every collective in a real job, through the public interface, against a serial model written
// here: blocking and MPE_I forms, dense, gapped and interleaving datatypes, varying roots and
// counts, the world in its own and in reversed rank order, and intercommunicators of unequal sides.
// The settings of each run force one algorithm of every family or leave the choice to the cost
// model.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "mpi.h"

namespace {

int rank_in(MPI_Comm c) {
  int r;
  MPI_Comm_rank(c, &r);
  return r;
}
int size_of(MPI_Comm c) {
  int n;
  MPI_Comm_size(c, &n);
  return n;
}

// The value a task contributes at position i of its data: distinct for every (task, i).
int value(int task, int i) { return task * 100003 + i + 1; }
constexpr int untouched = -7;

// Where a datatype puts its ints: element k's j-th int sits at k * extent + offsets[j] ints.
struct Shape {
  const char* name;
  MPI_Datatype type;
  std::vector<int> offsets;
  int extent;  // in ints

  int per() const { return int(offsets.size()); }
  int at(int k, int j) const { return k * extent + offsets[std::size_t(j)]; }
  int span(int count) const { return count == 0 ? 0 : at(count - 1, per() - 1) + 1; }
};

// A buffer of `count` elements of `s` holding v(0), v(1), ... in type order; the gaps hold
// `untouched`. Where elements interleave, a later element's int takes the place.
std::vector<int> laid_out(const Shape& s, int count, const std::function<int(int)>& v) {
  std::vector<int> buffer(std::size_t(std::max(s.span(count), 1)), untouched);
  for (int k = 0; k < count; ++k)
    for (int j = 0; j < s.per(); ++j) buffer[std::size_t(s.at(k, j))] = v(k * s.per() + j);
  return buffer;
}

// The ints a buffer of `count` elements of `s` holds, in type order.
std::vector<int> in_type_order(const Shape& s, int count, const std::vector<int>& buffer) {
  std::vector<int> sequence;
  for (int k = 0; k < count; ++k)
    for (int j = 0; j < s.per(); ++j) sequence.push_back(buffer[std::size_t(s.at(k, j))]);
  return sequence;
}

class Collectives : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    MPI_Type_contiguous(1, MPI_INT, &dense_type);
    MPI_Type_commit(&dense_type);
    // Two ints with one between: a gap inside every element.
    MPI_Type_vector(2, 1, 2, MPI_INT, &gapped_type);
    MPI_Type_commit(&gapped_type);
    // The same two ints, but elements one int apart: consecutive elements interleave.
    MPI_Datatype v;
    MPI_Type_vector(2, 1, 2, MPI_INT, &v);
    MPI_Type_create_resized(v, 0, sizeof(int), &interleaved_type);
    MPI_Type_commit(&interleaved_type);
    MPI_Type_free(&v);
  }
  static void TearDownTestSuite() {
    MPI_Type_free(&dense_type);
    MPI_Type_free(&gapped_type);
    MPI_Type_free(&interleaved_type);
  }

  static Shape dense() { return {"dense", MPI_INT, {0}, 1}; }
  static Shape derived_dense() { return {"contiguous", dense_type, {0}, 1}; }
  static Shape gapped() { return {"gapped", gapped_type, {0, 2}, 3}; }
  static Shape interleaved() { return {"interleaved", interleaved_type, {0, 2}, 1}; }
  // Shapes that may receive any count: their elements never overlap.
  static std::vector<Shape> receiving() { return {dense(), derived_dense(), gapped()}; }

  // World in its own order and reversed, so that the ranks and the tasks' places differ.
  static std::vector<MPI_Comm> comms() {
    static std::vector<MPI_Comm> made = [] {
      MPI_Comm reversed;
      MPI_Comm_split(MPI_COMM_WORLD, 0, -rank_in(MPI_COMM_WORLD), &reversed);
      return std::vector<MPI_Comm>{MPI_COMM_WORLD, reversed};
    }();
    return made;
  }

  static inline MPI_Datatype dense_type, gapped_type, interleaved_type;
};

// Runs a collective in its blocking form or as an MPE_I call waited for at once.
enum class Mode { blocking, nonblocking };
const Mode modes[] = {Mode::blocking, Mode::nonblocking};
const char* name(Mode m) { return m == Mode::blocking ? "blocking" : "MPE_I"; }
void wait(MPI_Request* r) { ASSERT_EQ(MPI_Wait(r, MPI_STATUS_IGNORE), MPI_SUCCESS); }

const int counts[] = {0, 1, 257, 5000};

TEST_F(Collectives, BcastDeliversTheRootsData) {
  for (MPI_Comm comm : comms())
    for (Mode mode : modes)
      for (const Shape& s : receiving())
        for (int count : counts) {
          const int n = size_of(comm), me = rank_in(comm);
          for (int root : {0, n - 1, n / 2}) {
            SCOPED_TRACE(std::string(name(mode)) + " " + s.name + " count " +
                         std::to_string(count) + " root " + std::to_string(root));
            auto expected = laid_out(s, count, [&](int i) { return value(root, i); });
            auto buffer = me == root ? expected : laid_out(s, count, [](int) { return 0; });
            if (mode == Mode::blocking) {
              ASSERT_EQ(MPI_Bcast(buffer.data(), count, s.type, root, comm), MPI_SUCCESS);
            } else {
              MPI_Request r;
              ASSERT_EQ(MPE_Ibcast(buffer.data(), count, s.type, root, comm, &r), MPI_SUCCESS);
              wait(&r);
            }
            EXPECT_EQ(buffer, expected);
          }
        }
}

// Gather, gatherv, allgather and allgatherv: every task's block lands in its rank's place.
TEST_F(Collectives, GathersPlaceEveryBlockByRank) {
  for (MPI_Comm comm : comms())
    for (Mode mode : modes)
      for (const Shape& send : {dense(), gapped(), interleaved()})
        for (const Shape& recv : receiving())
          for (int count : {0, 1, 300}) {
            const int n = size_of(comm), me = rank_in(comm);
            const int per = send.per();
            if (per % recv.per() != 0) continue;
            const int rcount = count * per / recv.per();
            SCOPED_TRACE(std::string(name(mode)) + " " + send.name + " to " + recv.name +
                         " count " + std::to_string(count));
            // What each task sends, in type order: an interleaving send buffer shares ints
            // between elements, so the model reads it as the library must.
            auto buffer_of = [&](int t) {
              return laid_out(send, count, [&](int i) { return value(t, i); });
            };
            std::vector<std::vector<int>> sent(static_cast<std::size_t>(n));
            for (int t = 0; t < n; ++t)
              sent[std::size_t(t)] = in_type_order(send, count, buffer_of(t));
            const auto mine = buffer_of(me);
            const int block = std::max(count * per, 1);
            auto model = laid_out(recv, rcount * n, [&](int i) {
              return sent[std::size_t(i / block)][std::size_t(i % block)];
            });
            std::vector<int> counts_v(std::size_t(n), rcount), displs(static_cast<std::size_t>(n));
            // The v forms put the blocks in reverse order.
            for (int t = 0; t < n; ++t) displs[std::size_t(t)] = (n - 1 - t) * rcount;
            auto reversed_model = laid_out(recv, rcount * n, [&](int i) {
              return sent[std::size_t(n - 1 - i / block)][std::size_t(i % block)];
            });
            for (int root : {0, n - 1}) {
              std::vector<int> out(model.size(), untouched), outv(model.size(), untouched);
              MPI_Request r[2];
              if (mode == Mode::blocking) {
                ASSERT_EQ(MPI_Gather(mine.data(), count, send.type, out.data(), rcount, recv.type,
                                     root, comm),
                          MPI_SUCCESS);
                ASSERT_EQ(MPI_Gatherv(mine.data(), count, send.type, outv.data(), counts_v.data(),
                                      displs.data(), recv.type, root, comm),
                          MPI_SUCCESS);
              } else {
                ASSERT_EQ(MPE_Igather(mine.data(), count, send.type, out.data(), rcount, recv.type,
                                      root, comm, &r[0]),
                          MPI_SUCCESS);
                ASSERT_EQ(MPE_Igatherv(mine.data(), count, send.type, outv.data(), counts_v.data(),
                                       displs.data(), recv.type, root, comm, &r[1]),
                          MPI_SUCCESS);
                ASSERT_EQ(MPI_Waitall(2, r, MPI_STATUSES_IGNORE), MPI_SUCCESS);
              }
              if (me == root) {
                EXPECT_EQ(out, model) << "gather to " << root;
                EXPECT_EQ(outv, reversed_model) << "gatherv to " << root;
              }
            }
            std::vector<int> all(model.size(), untouched), allv(model.size(), untouched);
            if (mode == Mode::blocking) {
              ASSERT_EQ(
                  MPI_Allgather(mine.data(), count, send.type, all.data(), rcount, recv.type, comm),
                  MPI_SUCCESS);
              ASSERT_EQ(MPI_Allgatherv(mine.data(), count, send.type, allv.data(), counts_v.data(),
                                       displs.data(), recv.type, comm),
                        MPI_SUCCESS);
            } else {
              MPI_Request r[2];
              ASSERT_EQ(MPE_Iallgather(mine.data(), count, send.type, all.data(), rcount, recv.type,
                                       comm, &r[0]),
                        MPI_SUCCESS);
              ASSERT_EQ(MPE_Iallgatherv(mine.data(), count, send.type, allv.data(), counts_v.data(),
                                        displs.data(), recv.type, comm, &r[1]),
                        MPI_SUCCESS);
              ASSERT_EQ(MPI_Waitall(2, r, MPI_STATUSES_IGNORE), MPI_SUCCESS);
            }
            EXPECT_EQ(all, model) << "allgather";
            EXPECT_EQ(allv, reversed_model) << "allgatherv";
          }
}

// An interleaving receive type: one element a task, the blocks at displacements that let the
// elements' ints mesh (0 and 2, 1 and 3, 4 and 6, ...).
TEST_F(Collectives, AllgathervMeshesInterleavedBlocks) {
  for (MPI_Comm comm : comms())
    for (Mode mode : modes) {
      SCOPED_TRACE(name(mode));
      const int n = size_of(comm), me = rank_in(comm);
      const Shape s = interleaved();
      std::vector<int> counts_v(std::size_t(n), 1), displs(static_cast<std::size_t>(n));
      for (int t = 0; t < n; ++t) displs[std::size_t(t)] = (t / 2) * 4 + t % 2;
      const int mine[2] = {value(me, 0), value(me, 1)};
      std::vector<int> expected(std::size_t(((n + 1) / 2) * 4), untouched);
      for (int t = 0; t < n; ++t)
        for (int j = 0; j < 2; ++j)
          expected[std::size_t(displs[std::size_t(t)] + s.offsets[std::size_t(j)])] = value(t, j);
      std::vector<int> out(expected.size(), untouched);
      if (mode == Mode::blocking) {
        ASSERT_EQ(MPI_Allgatherv(mine, 2, MPI_INT, out.data(), counts_v.data(), displs.data(),
                                 s.type, comm),
                  MPI_SUCCESS);
      } else {
        MPI_Request r;
        ASSERT_EQ(MPE_Iallgatherv(mine, 2, MPI_INT, out.data(), counts_v.data(), displs.data(),
                                  s.type, comm, &r),
                  MPI_SUCCESS);
        wait(&r);
      }
      EXPECT_EQ(out, expected);
    }
}

// Scatter and scatterv: each task gets its rank's block; the interleaving type receives two
// elements whose ints mesh.
TEST_F(Collectives, ScattersHandEachTaskItsBlock) {
  for (MPI_Comm comm : comms())
    for (Mode mode : modes)
      for (const Shape& recv : {dense(), gapped(), interleaved()})
        for (int count : {0, 1, 2, 300}) {
          if (recv.name == std::string("interleaved") && count > 2) continue;
          const int n = size_of(comm), me = rank_in(comm);
          const int per = recv.per();
          SCOPED_TRACE(std::string(name(mode)) + " into " + recv.name + " count " +
                       std::to_string(count));
          for (int root : {0, n - 1, n / 2}) {
            std::vector<int> all(std::size_t(std::max(count * per * n, 1)));
            for (int i = 0; i < count * per * n; ++i)
              all[std::size_t(i)] = value(i / (count * per), i % (count * per));
            const auto expected = laid_out(recv, count, [&](int i) { return value(me, i); });
            std::vector<int> out(expected.size(), untouched), outv(expected.size(), untouched);
            std::vector<int> sendcounts(std::size_t(n), count * per),
                displs(static_cast<std::size_t>(n));
            for (int t = 0; t < n; ++t) displs[std::size_t(t)] = t * count * per;
            if (mode == Mode::blocking) {
              ASSERT_EQ(MPI_Scatter(all.data(), count * per, MPI_INT, out.data(), count, recv.type,
                                    root, comm),
                        MPI_SUCCESS);
              ASSERT_EQ(MPI_Scatterv(all.data(), sendcounts.data(), displs.data(), MPI_INT,
                                     outv.data(), count, recv.type, root, comm),
                        MPI_SUCCESS);
            } else {
              MPI_Request r[2];
              ASSERT_EQ(MPE_Iscatter(all.data(), count * per, MPI_INT, out.data(), count, recv.type,
                                     root, comm, &r[0]),
                        MPI_SUCCESS);
              ASSERT_EQ(MPE_Iscatterv(all.data(), sendcounts.data(), displs.data(), MPI_INT,
                                      outv.data(), count, recv.type, root, comm, &r[1]),
                        MPI_SUCCESS);
              ASSERT_EQ(MPI_Waitall(2, r, MPI_STATUSES_IGNORE), MPI_SUCCESS);
            }
            EXPECT_EQ(out, expected) << "scatter from " << root;
            EXPECT_EQ(outv, expected) << "scatterv from " << root;
          }
        }
}

TEST_F(Collectives, AlltoallsExchangeEveryPairsBlock) {
  for (MPI_Comm comm : comms())
    for (Mode mode : modes)
      for (const Shape& recv : receiving())
        for (int count : {0, 1, 3, 200}) {
          const int n = size_of(comm), me = rank_in(comm);
          const int per = recv.per();
          SCOPED_TRACE(std::string(name(mode)) + " into " + recv.name + " count " +
                       std::to_string(count));
          // Block t of task me carries value(me, t * block + i).
          const int block = count * per;
          std::vector<int> mine(std::size_t(std::max(block * n, 1)));
          for (int i = 0; i < block * n; ++i) mine[std::size_t(i)] = value(me, i);
          const auto expected = laid_out(recv, count * n, [&](int i) {
            const int from = i / std::max(block, 1);
            return value(from, me * block + i % std::max(block, 1));
          });
          std::vector<int> out(expected.size(), untouched), outv(expected.size(), untouched);
          std::vector<int> c(std::size_t(n), block), rc(std::size_t(n), count);
          std::vector<int> sd(static_cast<std::size_t>(n)), rd(static_cast<std::size_t>(n));
          for (int t = 0; t < n; ++t) {
            sd[std::size_t(t)] = t * block;
            rd[std::size_t(t)] = t * count;
          }
          if (mode == Mode::blocking) {
            ASSERT_EQ(MPI_Alltoall(mine.data(), block, MPI_INT, out.data(), count, recv.type, comm),
                      MPI_SUCCESS);
            ASSERT_EQ(MPI_Alltoallv(mine.data(), c.data(), sd.data(), MPI_INT, outv.data(),
                                    rc.data(), rd.data(), recv.type, comm),
                      MPI_SUCCESS);
          } else {
            MPI_Request r[2];
            ASSERT_EQ(MPE_Ialltoall(mine.data(), block, MPI_INT, out.data(), count, recv.type, comm,
                                    &r[0]),
                      MPI_SUCCESS);
            ASSERT_EQ(MPE_Ialltoallv(mine.data(), c.data(), sd.data(), MPI_INT, outv.data(),
                                     rc.data(), rd.data(), recv.type, comm, &r[1]),
                      MPI_SUCCESS);
            ASSERT_EQ(MPI_Waitall(2, r, MPI_STATUSES_IGNORE), MPI_SUCCESS);
          }
          EXPECT_EQ(out, expected) << "alltoall";
          EXPECT_EQ(outv, expected) << "alltoallv";
        }
}

// An affine map x -> a x + b as two ints; composing maps is associative but not commutative, so
// a reduction that reorders its operands gives another map. Arithmetic wraps, as unsigned does.
struct Affine {
  int a, b;
};
Affine compose(Affine f, Affine g) {  // f after g
  const auto fa = std::uint32_t(f.a), fb = std::uint32_t(f.b);
  return {int(fa * std::uint32_t(g.a)), int(fa * std::uint32_t(g.b) + fb)};
}
void compose_op(void* in, void* inout, int* len, MPI_Datatype*) {
  auto* x = static_cast<Affine*>(in);
  auto* y = static_cast<Affine*>(inout);
  for (int i = 0; i < *len; ++i) y[i] = compose(x[i], y[i]);
}
Affine affine_of(int task, int i) { return {2 * task + 3 + i, value(task, i)}; }
bool operator==(Affine x, Affine y) { return x.a == y.a && x.b == y.b; }
void PrintTo(Affine f, std::ostream* os) { *os << "(" << f.a << ", " << f.b << ")"; }

// The serial folds over ranks lo .. hi - 1: a sum, and the composition in rank order.
int sum_over(int lo, int hi, int i) {
  int s = 0;
  for (int t = lo; t < hi; ++t) s += value(t, i);
  return s;
}
Affine fold_over(int lo, int hi, int i) {
  Affine f = affine_of(lo, i);
  for (int t = lo + 1; t < hi; ++t) f = compose(f, affine_of(t, i));
  return f;
}

TEST_F(Collectives, ReductionsMatchASerialFold) {
  MPI_Op composition;
  MPI_Op_create(compose_op, 0, &composition);
  for (MPI_Comm comm : comms())
    for (Mode mode : modes)
      for (int count : counts) {
        const int n = size_of(comm), me = rank_in(comm);
        SCOPED_TRACE(std::string(name(mode)) + " count " + std::to_string(count));
        std::vector<int> ints(std::size_t(count) + 1);
        std::vector<Affine> maps(std::size_t(count) + 1);
        for (int i = 0; i < count; ++i) {
          ints[std::size_t(i)] = value(me, i);
          maps[std::size_t(i)] = affine_of(me, i);
        }
        std::vector<int> sum(static_cast<std::size_t>(count)),
            prefix(static_cast<std::size_t>(count));
        std::vector<Affine> fold(static_cast<std::size_t>(count)),
            scanned(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
          sum[std::size_t(i)] = sum_over(0, n, i);
          fold[std::size_t(i)] = fold_over(0, n, i);
          prefix[std::size_t(i)] = sum_over(0, me + 1, i);
          scanned[std::size_t(i)] = fold_over(0, me + 1, i);
        }
        auto run = [&](auto blocking, auto nonblocking) {
          if (mode == Mode::blocking) return blocking();
          MPI_Request r;
          const int rc = nonblocking(&r);
          if (rc == MPI_SUCCESS) wait(&r);
          return rc;
        };
        for (int root : {0, n - 1}) {
          std::vector<int> out(std::size_t(count) + 1, untouched);
          std::vector<Affine> mout(std::size_t(count) + 1, Affine{untouched, untouched});
          ASSERT_EQ(run(
                        [&] {
                          return MPI_Reduce(ints.data(), out.data(), count, MPI_INT, MPI_SUM, root,
                                            comm);
                        },
                        [&](MPI_Request* r) {
                          return MPE_Ireduce(ints.data(), out.data(), count, MPI_INT, MPI_SUM, root,
                                             comm, r);
                        }),
                    MPI_SUCCESS);
          ASSERT_EQ(run(
                        [&] {
                          return MPI_Reduce(maps.data(), mout.data(), count, MPI_2INT, composition,
                                            root, comm);
                        },
                        [&](MPI_Request* r) {
                          return MPE_Ireduce(maps.data(), mout.data(), count, MPI_2INT, composition,
                                             root, comm, r);
                        }),
                    MPI_SUCCESS);
          if (me == root) {
            out.resize(static_cast<std::size_t>(count));
            mout.resize(static_cast<std::size_t>(count));
            EXPECT_EQ(out, sum) << "reduce to " << root;
            EXPECT_EQ(mout, fold) << "reduce of the composition to " << root;
          }
        }
        std::vector<int> all(std::size_t(count) + 1, untouched);
        std::vector<Affine> mall(std::size_t(count) + 1);
        ASSERT_EQ(
            run(
                [&] {
                  return MPI_Allreduce(ints.data(), all.data(), count, MPI_INT, MPI_SUM, comm);
                },
                [&](MPI_Request* r) {
                  return MPE_Iallreduce(ints.data(), all.data(), count, MPI_INT, MPI_SUM, comm, r);
                }),
            MPI_SUCCESS);
        ASSERT_EQ(run(
                      [&] {
                        return MPI_Allreduce(maps.data(), mall.data(), count, MPI_2INT, composition,
                                             comm);
                      },
                      [&](MPI_Request* r) {
                        return MPE_Iallreduce(maps.data(), mall.data(), count, MPI_2INT,
                                              composition, comm, r);
                      }),
                  MPI_SUCCESS);
        all.resize(static_cast<std::size_t>(count));
        mall.resize(static_cast<std::size_t>(count));
        EXPECT_EQ(all, sum) << "allreduce";
        EXPECT_EQ(mall, fold) << "allreduce of the composition";

        std::vector<int> sc(std::size_t(count) + 1, untouched);
        std::vector<Affine> msc(std::size_t(count) + 1);
        ASSERT_EQ(
            run([&] { return MPI_Scan(ints.data(), sc.data(), count, MPI_INT, MPI_SUM, comm); },
                [&](MPI_Request* r) {
                  return MPE_Iscan(ints.data(), sc.data(), count, MPI_INT, MPI_SUM, comm, r);
                }),
            MPI_SUCCESS);
        ASSERT_EQ(
            run(
                [&] {
                  return MPI_Scan(maps.data(), msc.data(), count, MPI_2INT, composition, comm);
                },
                [&](MPI_Request* r) {
                  return MPE_Iscan(maps.data(), msc.data(), count, MPI_2INT, composition, comm, r);
                }),
            MPI_SUCCESS);
        sc.resize(static_cast<std::size_t>(count));
        msc.resize(static_cast<std::size_t>(count));
        EXPECT_EQ(sc, prefix) << "scan";
        EXPECT_EQ(msc, scanned) << "scan of the composition";

        // Reduce-scatter: task t gets t + 1 elements of the sum, as far as count reaches.
        std::vector<int> recvcounts(static_cast<std::size_t>(n));
        int given = 0;
        for (int t = 0; t < n; ++t) {
          recvcounts[std::size_t(t)] = std::min(t + 1, count - given);
          given += recvcounts[std::size_t(t)];
        }
        int first = 0;
        for (int t = 0; t < me; ++t) first += recvcounts[std::size_t(t)];
        const int mine_count = recvcounts[static_cast<std::size_t>(me)];
        std::vector<int> part(static_cast<std::size_t>(mine_count) + 1, untouched);
        ASSERT_EQ(run(
                      [&] {
                        return MPI_Reduce_scatter(ints.data(), part.data(), recvcounts.data(),
                                                  MPI_INT, MPI_SUM, comm);
                      },
                      [&](MPI_Request* r) {
                        return MPE_Ireduce_scatter(ints.data(), part.data(), recvcounts.data(),
                                                   MPI_INT, MPI_SUM, comm, r);
                      }),
                  MPI_SUCCESS);
        for (int i = 0; i < recvcounts[std::size_t(me)]; ++i)
          EXPECT_EQ(part[std::size_t(i)], sum[std::size_t(first + i)]) << "reduce_scatter " << i;
        EXPECT_EQ(part.back(), untouched) << "reduce_scatter wrote past its block";
      }
  MPI_Op_free(&composition);
}

TEST_F(Collectives, InPlaceReductionsAndGathersUseTheReceiveBuffer) {
  for (MPI_Comm comm : comms()) {
    const int n = size_of(comm), me = rank_in(comm);
    const int count = 40;
    std::vector<int> data(count), sum(count);
    for (int i = 0; i < count; ++i) {
      data[std::size_t(i)] = value(me, i);
      sum[std::size_t(i)] = sum_over(0, n, i);
    }
    ASSERT_EQ(MPI_Allreduce(MPI_IN_PLACE, data.data(), count, MPI_INT, MPI_SUM, comm), MPI_SUCCESS);
    EXPECT_EQ(data, sum);
    for (int i = 0; i < count; ++i) data[std::size_t(i)] = value(me, i);
    ASSERT_EQ(MPI_Reduce(me == 0 ? MPI_IN_PLACE : data.data(), data.data(), count, MPI_INT, MPI_SUM,
                         0, comm),
              MPI_SUCCESS);
    if (me == 0) {
      EXPECT_EQ(data, sum);
    }
    std::vector<int> all(std::size_t(n * 3));
    for (int i = 0; i < 3; ++i) all[std::size_t(me * 3 + i)] = value(me, i);
    ASSERT_EQ(MPI_Allgather(MPI_IN_PLACE, 0, MPI_INT, all.data(), 3, MPI_INT, comm), MPI_SUCCESS);
    for (int t = 0; t < n; ++t)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(all[std::size_t(t * 3 + i)], value(t, i));
  }
}

// Every task of a job runs on this machine, so a file shows who has entered: a task that leaves
// the barrier must find every task's line, written before that task entered.
TEST_F(Collectives, BarriersHoldEveryTaskUntilAllArrive) {
  const char* job = std::getenv("MP_PARTITION");
  int round = 0;
  for (MPI_Comm comm : comms())
    for (Mode mode : modes) {
      const int n = size_of(comm), me = rank_in(comm);
      const std::string path = "/tmp/tavo_barrier_test." + std::string(job ? job : "alone") + "." +
                               std::to_string(round++);
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      const std::string line = std::to_string(me) + "\n";
      ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
      close(fd);
      if (mode == Mode::blocking) {
        ASSERT_EQ(MPI_Barrier(comm), MPI_SUCCESS);
      } else {
        MPI_Request r;
        ASSERT_EQ(MPE_Ibarrier(comm, &r), MPI_SUCCESS);
        wait(&r);
      }
      std::FILE* f = std::fopen(path.c_str(), "r");
      ASSERT_NE(f, nullptr);
      int entered = 0, rank = 0;
      while (std::fscanf(f, "%d", &rank) == 1) ++entered;
      std::fclose(f);
      EXPECT_EQ(entered, n) << name(mode);
      MPI_Barrier(comm);
      if (me == 0) unlink(path.c_str());
    }
}

// A block longer than the root's room is an error at the root, reported from the stretch that
// runs without the global lock; the root and its peers then go on.
TEST_F(Collectives, ATooLongBlockIsReportedAndTheJobGoesOn) {
  const int me = rank_in(MPI_COMM_WORLD);
  if (size_of(MPI_COMM_WORLD) < 2) GTEST_SKIP() << "needs two tasks";
  MPI_Comm pair;
  MPI_Comm_split(MPI_COMM_WORLD, me < 2 ? 0 : MPI_UNDEFINED, me, &pair);
  if (pair != MPI_COMM_NULL) {
    MPI_Comm_set_errhandler(pair, MPI_ERRORS_RETURN);
    const int block[4] = {1, 2, 3, 4};
    int room[4] = {};
    const int rc = MPI_Gather(block, me == 0 ? 2 : 4, MPI_INT, room, 2, MPI_INT, 0, pair);
    if (me == 0) {
      int error_class = MPI_SUCCESS;
      MPI_Error_class(rc, &error_class);
      EXPECT_EQ(error_class, MPI_ERR_TRUNCATE);
    } else {
      EXPECT_EQ(rc, MPI_SUCCESS);
    }
    MPI_Comm_free(&pair);
  }
  EXPECT_EQ(MPI_Barrier(MPI_COMM_WORLD), MPI_SUCCESS);
}

// Two groups of unequal size: the first third of the world and the rest.
class Intercommunicator : public testing::Test {
 protected:
  void SetUp() override {
    const int n = size_of(MPI_COMM_WORLD), me = rank_in(MPI_COMM_WORLD);
    if (n < 2) GTEST_SKIP() << "needs two sides";
    split = std::max(1, n / 3);
    low = me < split;
    MPI_Comm_split(MPI_COMM_WORLD, low ? 0 : 1, me, &local);
    MPI_Intercomm_create(local, 0, MPI_COMM_WORLD, low ? split : 0, 9, &inter);
  }
  void TearDown() override {
    if (inter != MPI_COMM_NULL) MPI_Comm_free(&inter);
    if (local != MPI_COMM_NULL) MPI_Comm_free(&local);
  }
  // The world rank of rank r of a side.
  int world(bool low_side, int r) const { return low_side ? r : split + r; }
  int remote_size() const { return low ? size_of(MPI_COMM_WORLD) - split : split; }

  int split = 0;
  bool low = false;
  MPI_Comm local = MPI_COMM_NULL, inter = MPI_COMM_NULL;
};

TEST_F(Intercommunicator, EachSideGetsTheOtherSidesResult) {
  const int me = rank_in(MPI_COMM_WORLD), r = rank_in(inter), remote = remote_size();
  for (int count : {0, 1, 100, 3000}) {
    SCOPED_TRACE("count " + std::to_string(count));
    std::vector<int> mine(std::size_t(count) + 1), out(std::size_t(count) + 1, untouched);
    for (int i = 0; i < count; ++i) mine[std::size_t(i)] = value(me, i);
    ASSERT_EQ(MPI_Allreduce(mine.data(), out.data(), count, MPI_INT, MPI_SUM, inter), MPI_SUCCESS);
    for (int i = 0; i < count; ++i) {
      int s = 0;
      for (int t = 0; t < remote; ++t) s += value(world(!low, t), i);
      EXPECT_EQ(out[std::size_t(i)], s) << i;
    }

    // The low side's rank 0 roots a broadcast and a reduce.
    std::vector<int> b(std::size_t(count) + 1, untouched);
    if (low && r == 0)
      for (int i = 0; i < count; ++i) b[std::size_t(i)] = value(me, i);
    const int root = low ? (r == 0 ? MPI_ROOT : MPI_PROC_NULL) : 0;
    ASSERT_EQ(MPI_Bcast(b.data(), count, MPI_INT, root, inter), MPI_SUCCESS);
    if (!low) {
      for (int i = 0; i < count; ++i) EXPECT_EQ(b[std::size_t(i)], value(0, i));
    }
    std::vector<int> red(std::size_t(count) + 1, untouched);
    ASSERT_EQ(MPI_Reduce(mine.data(), red.data(), count, MPI_INT, MPI_SUM, root, inter),
              MPI_SUCCESS);
    if (low && r == 0)
      for (int i = 0; i < count; ++i) {
        int s = 0;
        for (int t = 0; t < remote; ++t) s += value(world(false, t), i);
        EXPECT_EQ(red[std::size_t(i)], s) << i;
      }

    // Allgather and alltoall: blocks of the other side, by its ranks.
    std::vector<int> gathered(std::size_t(count * remote) + 1, untouched);
    ASSERT_EQ(MPI_Allgather(mine.data(), count, MPI_INT, gathered.data(), count, MPI_INT, inter),
              MPI_SUCCESS);
    for (int t = 0; t < remote; ++t)
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(gathered[std::size_t(t * count + i)], value(world(!low, t), i));
    std::vector<int> blocks(std::size_t(count * remote) + 1), swapped(blocks.size(), untouched);
    for (int t = 0; t < remote; ++t)
      for (int i = 0; i < count; ++i) blocks[std::size_t(t * count + i)] = value(me, t * 1000 + i);
    ASSERT_EQ(MPI_Alltoall(blocks.data(), count, MPI_INT, swapped.data(), count, MPI_INT, inter),
              MPI_SUCCESS);
    for (int t = 0; t < remote; ++t)
      for (int i = 0; i < count; ++i)
        EXPECT_EQ(swapped[std::size_t(t * count + i)], value(world(!low, t), r * 1000 + i));
  }
}

// With the closest checking, the tasks compare their arguments before any data moves: a
// disagreement is an error on every task, and the job goes on.
class Mismatch : public testing::Test {
 protected:
  void SetUp() override {
    const char* level = std::getenv("MP_ZAMDEVELOP");
    if (!level || std::string(level) != "DEVELOP")
      GTEST_SKIP() << "runs with MP_ZAMDEVELOP=DEVELOP";
    if (size_of(MPI_COMM_WORLD) < 2) GTEST_SKIP() << "needs two tasks";
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  }
  void TearDown() override { MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL); }

  // Every task saw an error of the call; the world still works.
  static void expect_reported_everywhere(int rc) {
    EXPECT_NE(rc, MPI_SUCCESS);
    int failed = rc != MPI_SUCCESS, everywhere = 0;
    ASSERT_EQ(MPI_Allreduce(&failed, &everywhere, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD),
              MPI_SUCCESS);
    EXPECT_EQ(everywhere, 1);
  }
};

TEST_F(Mismatch, DisagreementsAreReportedOnEveryTask) {
  const int me = rank_in(MPI_COMM_WORLD);
  std::vector<int> data(64, me), out(64 * size_of(MPI_COMM_WORLD));
  // Task 1 names another root, another length, another operator.
  expect_reported_everywhere(MPI_Bcast(data.data(), 8, MPI_INT, me == 1 ? 1 : 0, MPI_COMM_WORLD));
  expect_reported_everywhere(
      MPI_Allreduce(data.data(), out.data(), me == 1 ? 4 : 8, MPI_INT, MPI_SUM, MPI_COMM_WORLD));
  expect_reported_everywhere(MPI_Allreduce(data.data(), out.data(), 8, MPI_INT,
                                           me == 1 ? MPI_MAX : MPI_SUM, MPI_COMM_WORLD));
  expect_reported_everywhere(
      MPI_Gather(data.data(), me == 1 ? 2 : 3, MPI_INT, out.data(), 3, MPI_INT, 0, MPI_COMM_WORLD));
  // An argument error on one task: the others hear of it instead of waiting for it.
  expect_reported_everywhere(
      MPI_Reduce(data.data(), out.data(), me == 1 ? -1 : 8, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD));
  MPI_Request r;
  int rc = MPE_Iallreduce(data.data(), out.data(), me == 1 ? 4 : 8, MPI_INT, MPI_SUM,
                          MPI_COMM_WORLD, &r);
  if (rc == MPI_SUCCESS) rc = MPI_Wait(&r, MPI_STATUS_IGNORE);
  expect_reported_everywhere(rc);
  EXPECT_EQ(MPI_Barrier(MPI_COMM_WORLD), MPI_SUCCESS);
}

int reports_heard = 0;
void hear_report(MPI_Comm*, int*, ...) { ++reports_heard; }

// The status query of a nonblocking collective only looks: it gives the recorded error word as it
// stands and reports nothing; the wait reports the failure, 185 where it happened on another task,
// and leaves the request as it is, so that the next wait gives and reports the same code.
TEST_F(Mismatch, AStatusQueryOfAFailedCollectiveOnlyLooks) {
  const int me = rank_in(MPI_COMM_WORLD);
  constexpr int err_count = 103, err_elsewhere = 185;
  MPI_Errhandler hearing;
  MPI_Comm_create_errhandler(hear_report, &hearing);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, hearing);
  reports_heard = 0;
  std::vector<int> data(8, me), out(8);
  MPI_Request r = MPI_REQUEST_NULL;
  ASSERT_EQ(MPE_Ireduce(data.data(), out.data(), me == 1 ? -1 : 8, MPI_INT, MPI_SUM, 0,
                        MPI_COMM_WORLD, &r),
            MPI_SUCCESS);
  const int heard = reports_heard;  // the bad call's own report, on task 1
  int flag = 0, looked = MPI_SUCCESS;
  while (!flag) looked = MPI_Request_get_status(r, &flag, MPI_STATUS_IGNORE);
  // The low half of the error word is the own argument error; the high half holds the check's
  // flags.
  EXPECT_EQ(looked & 0xffff, me == 1 ? err_count : MPI_SUCCESS);
  EXPECT_EQ(reports_heard, heard);
  const MPI_Request failed = r;
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), me == 1 ? err_count : err_elsewhere);
  EXPECT_EQ(reports_heard, heard + 1);
  EXPECT_EQ(r, failed);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), me == 1 ? err_count : err_elsewhere);
  EXPECT_EQ(reports_heard, heard + 2);
  EXPECT_EQ(r, failed);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Errhandler_free(&hearing);
  EXPECT_EQ(MPI_Barrier(MPI_COMM_WORLD), MPI_SUCCESS);
}

std::vector<int> codes_heard;
void hear_code(MPI_Comm*, int* code, ...) { codes_heard.push_back(*code); }

// The nonblocking collectives refuse intercommunicators; at this level an argument error of the
// call is reported first, and the refusal follows and is returned.
TEST_F(Mismatch, ANonblockingCallOnAnIntercommunicatorReportsItsErrorThenTheRefusal) {
  constexpr int err_count = 103, err_intercomm = 129;
  const int me = rank_in(MPI_COMM_WORLD), split = size_of(MPI_COMM_WORLD) / 2;
  MPI_Comm local = MPI_COMM_NULL, inter = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, me < split ? 0 : 1, me, &local);
  ASSERT_EQ(MPI_Intercomm_create(local, 0, MPI_COMM_WORLD, me < split ? split : 0, 7, &inter),
            MPI_SUCCESS);
  MPI_Errhandler hearing;
  MPI_Comm_create_errhandler(hear_code, &hearing);
  MPI_Comm_set_errhandler(inter, hearing);
  int remote = 0;
  MPI_Comm_remote_size(inter, &remote);
  std::vector<int> data(8), out(8 * std::size_t(remote)), counts(std::size_t(remote), -1),
      displs(std::size_t(remote), 0);
  MPI_Request r = MPI_REQUEST_NULL;
  // Each call names a negative send count; a gather sends from every task of a side that names a
  // rank of the other as its root.
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"MPE_Igather",
       [&] { return MPE_Igather(data.data(), -1, MPI_INT, out.data(), 1, MPI_INT, 0, inter, &r); }},
      {"MPE_Ialltoall",
       [&] { return MPE_Ialltoall(data.data(), -1, MPI_INT, out.data(), 1, MPI_INT, inter, &r); }},
      {"MPE_Ialltoallv",
       [&] {
         return MPE_Ialltoallv(data.data(), counts.data(), displs.data(), MPI_INT, out.data(),
                               counts.data(), displs.data(), MPI_INT, inter, &r);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    codes_heard.clear();
    EXPECT_EQ(call(), err_intercomm);
    EXPECT_THAT(codes_heard, testing::ElementsAre(err_count, err_intercomm));
  }
  MPI_Comm_free(&inter);
  MPI_Comm_free(&local);
  MPI_Errhandler_free(&hearing);
  EXPECT_EQ(MPI_Barrier(MPI_COMM_WORLD), MPI_SUCCESS);
}

}  // namespace
