// Reduce, allreduce and broadcast algorithms against serial folds, and the barrier's ordering.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "mpi/coll/allreduce.h"
#include "mpi/coll/barrier.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/reduce.h"
#include "mpi/coll/reduce_scatter.h"
#include "mpi/coll/scan.h"
#include "tests/mpi/coll/buffers.h"
#include "tests/mpi/coll/fake_comm.h"

namespace mpi::coll {
namespace {

using fake::Form;

// 2x2 matrices of wrapping unsigned ints: associative, not commutative.
struct Matrix {
  unsigned a, b, c, d;
  bool operator==(const Matrix&) const = default;
};
Matrix product(const Matrix& x, const Matrix& y) {
  return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
          x.c * y.b + x.d * y.d};
}
// Computes inout = in * inout, so the operand from the lower ranks has to arrive in `in`. An
// algorithm that swaps the two gets a different matrix and fails the comparison with the fold.
void matrix_op(void* in, void* inout, int* len, int*) {
  auto* i = static_cast<Matrix*>(in);
  auto* io = static_cast<Matrix*>(inout);
  for (int k = 0; k < *len; ++k) io[k] = product(i[k], io[k]);
}
// Entries differ enough by rank for order to show: for element 0, rank 0 gives {2, 1, 1, 1} and
// rank 1 gives {3, 1, 4, 1}. Their product is {10, 3, 7, 2} in rank order and {7, 4, 9, 5} the
// other way round.
Matrix matrix_of(int rank, int e) {
  return {unsigned(rank + 2), unsigned(e + 1), unsigned(rank * 3 + 1), unsigned(e % 5 + 1)};
}

// A sum over elements of two ints with a hole between them.
const fake::Layout gapped = fake::vector(2, 1, 2, 4);
void gapped_sum(void* in, void* inout, int* len, int*) {
  auto* i = static_cast<int*>(in);
  auto* io = static_cast<int*>(inout);
  for (int k = 0; k < *len; ++k) {
    // An element spans three ints, with data at offsets 0 and 2, so element 1 uses ints 3 and 5.
    // The int between them is neither read nor written.
    io[3 * k] += i[3 * k];
    io[3 * k + 2] += i[3 * k + 2];
  }
}

enum class Operand { int_sum, matrix, gapped_sum };
const fake::Layout int_layout = fake::contiguous(4);
const fake::Layout matrix_layout = fake::contiguous(16);

struct Operands {
  const fake::Layout* layout;
  op_rec_view op;
  int type;
};
// The matrix operand alone is marked as not commutative. Both custom functions ignore their
// datatype argument, so the numbers 100 and 101 have no effect on what they compute.
Operands setup_of(Operand o) {
  switch (o) {
    case Operand::int_sum:
      return {&int_layout, {dispatcher_of(Op::sum), 1, 1}, static_cast<int>(Basic::int_)};
    case Operand::matrix: return {&matrix_layout, {matrix_op, 0, 1}, 100};
    case Operand::gapped_sum: return {&gapped, {gapped_sum, 1, 1}, 101};
  }
  return {};
}

// The packed ints of one rank's contribution, and the serial fold in rank order.
std::vector<int> contribution(Operand o, int rank, int count) {
  std::vector<int> v;
  // Element e depends on the rank and e alone, not on `count`, so contributions of different
  // lengths agree on their common prefix.
  for (int e = 0; e < count; ++e) {
    if (o == Operand::matrix) {
      const Matrix m = matrix_of(rank, e);
      v.insert(v.end(), {int(m.a), int(m.b), int(m.c), int(m.d)});
    } else if (o == Operand::gapped_sum) {
      // Only the two data ints are listed, not the hole: rank 2 gives 17 and -1 for element 3.
      v.insert(v.end(), {rank * 7 + e, rank - e});
    } else {
      v.push_back(rank * 1000 + e);
    }
  }
  return v;
}
// The fold of ranks lo..hi of one element range.
std::vector<int> fold_range(Operand o, int lo, int hi, int count, int first, int elems) {
  // Packed ints per element, which turns element positions into positions in the vector.
  const int per = o == Operand::matrix ? 4 : o == Operand::gapped_sum ? 2 : 1;
  std::vector<int> acc;
  for (int r = lo; r <= hi; ++r) {
    const std::vector<int> all = contribution(o, r, count);
    std::vector<int> part(all.begin() + first * per, all.begin() + (first + elems) * per);
    // The lowest rank's part starts the fold, so no identity value is needed. Testing `r == lo` as
    // well keeps this a one-time step even when `elems` is 0 and the accumulator stays empty.
    if (acc.empty() && r == lo) {
      acc = part;
      continue;
    }
    if (o == Operand::matrix) {
      for (int e = 0; e < elems; ++e) {
        // The accumulated ranks go on the left and the next rank on the right, which is what makes
        // this a fold in rank order. The copies move the 16 bytes of a matrix between the int
        // vectors and the struct.
        Matrix x, y;
        std::memcpy(&x, &acc[4 * e], 16);
        std::memcpy(&y, &part[4 * e], 16);
        const Matrix z = product(x, y);
        std::memcpy(&acc[4 * e], &z, 16);
      }
    } else {
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += part[i];
    }
  }
  return acc;
}
// The fold of all n ranks' whole contributions.
std::vector<int> fold(Operand o, int n, int count) {
  return fold_range(o, 0, n - 1, count, 0, count);
}

// One task's buffers for a reduction over `len` elements of `s`, set into `c`: its contribution
// in the send buffer or, `in_place`, in the receive buffer.
struct Reduction {
  // Fills in the reduction's part of the call record; root and part sizes remain the caller's
  // business. The record ends up pointing into this object's buffers, so the object has to outlive
  // the collective. In place, the send address is only the marker and the contribution starts out
  // in the receive buffer, where the result overwrites it.
  Reduction(ccl_call_t& c, const Operands& s, int len, const std::vector<int>& mine, bool in_place)
      : layout(*s.layout), send(fake::span(layout, 0, len)), recv(fake::span(layout, 0, len)) {
    c.sslot = fake::slot(layout, s.type);
    c.op_fn = s.op;
    c.commute = s.op.commute;
    c.count = len;
    fake::put(in_place ? recv.at(0) : send.at(0), len, layout, mine);
    c.sendbuf = in_place ? MPI_IN_PLACE_ADDR : send.at(0);
    c.recvbuf = recv.at(0);
  }
  // The first `elems` elements of the receive buffer.
  std::vector<int> result(int elems) { return fake::get(recv.at(0), elems, layout); }

  // Declared before the buffers because their initializers read it, and members are initialized in
  // declaration order. It refers to the layout behind `Operands`, one of the namespace-scope
  // constants.
  const fake::Layout& layout;
  fake::Buffer send, recv;
};

// The blocking form and the schedule builder of one collective.
struct Forms {
  // Both forms fill the same kind of call record; the second also takes the schedule it builds
  // into. Keeping them side by side lets one test body exercise either.
  std::function<int(ccl_call_t&)> b;
  std::function<int(ccl_call_t&, ccl_sched_t&)> nb;
};

enum class Alg { reduce_tree, reduce_alltoall, allreduce_tree, allreduce_alltoall };
// By Alg.
const Forms alg_runs[] = {{reduce_tree_b, reduce_tree_nb},
                          {reduce_alltoall_b, reduce_alltoall_nb},
                          {allreduce_tree_b, allreduce_tree_nb},
                          {allreduce_alltoall_b, allreduce_alltoall_nb}};

class Reductions : public testing::TestWithParam<std::tuple<int, Alg, Form>> {};

TEST_P(Reductions, MatchTheSerialFoldInRankOrder) {
  const auto [n, alg, form] = GetParam();
  fake::Job job;
  // Settings are global and other tests change them, so each test starts from the defaults.
  settings = Settings{};
  // Allreduce leaves the result on every rank and has no root, so the root loop below runs once
  // for it.
  const bool all = alg == Alg::allreduce_tree || alg == Alg::allreduce_alltoall;
  for (Operand o : {Operand::int_sum, Operand::matrix, Operand::gapped_sum}) {
    const Operands s = setup_of(o);
    // Covers empty and single-element vectors, fewer elements than some groups have tasks or
    // blocks, and lengths that need not divide evenly: with n = 5, 8 * n + 3 is 43, or 8 per task
    // with 3 over.
    for (int count : {0, 1, 7, 8 * n + 3, 9000}) {
      const std::vector<int> expected = fold(o, n, count);
      for (bool reversed : {false, true}) {
        for (int root : {0, n - 1, n / 2}) {
          if (all && root != 0) continue;
          for (bool in_place : {false, true}) {
            const fake::Group g(n, reversed);
            job.run(n, [&](int task) {
              // Buffers and expectations go by rank, not by task number, because the group decides
              // which task holds which rank.
              const int rank = g.rank_of[task];
              fake::Member m(g, rank);
              ccl_call_t& c = m.c;
              c.root = root;
              // For a rooted reduce only the root may pass the in-place marker, as MPI requires;
              // the other ranks still contribute from their send buffers.
              Reduction r(c, s, count, contribution(o, rank, count),
                          in_place && (all || rank == root));
              const Forms& run = alg_runs[int(alg)];
              ASSERT_EQ(fake::run_form(form, c, run.b, run.nb), 0);
              // On the other ranks of a rooted reduce the receive buffer carries no result, so it
              // is not compared.
              if (all || rank == root) {
                EXPECT_EQ(r.result(count), expected)
                    << "operand " << int(o) << " count " << count << " root " << root << " rank "
                    << rank << " in place " << in_place;
              }
            });
            // Correct results are not enough: a message sent but never received fails the run
            // here.
            ASSERT_EQ(fake::Job::leftover(), 0u);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, Reductions,
                         testing::Combine(testing::Range(1, fake::most_tasks + 1),
                                          testing::Values(Alg::reduce_tree, Alg::reduce_alltoall,
                                                          Alg::allreduce_tree,
                                                          Alg::allreduce_alltoall),
                                          testing::Values(Form::blocking, Form::scheduled)));

// A new enumerator needs its row at the same position in `prefix_runs`, since the value is used as
// the index, and its own entry in the instantiation's list to be run at all.
enum class Prefix { scan_tree, scan_pipe, exscan, rs_tree, rs_alltoall };
// By Prefix.
const Forms prefix_runs[] = {{scan_tree_b, scan_tree_nb},
                             {scan_pipe_b, scan_pipe_nb},
                             {exscan_tree_b, exscan_tree_nb},
                             {reduce_scatter_tree_b, reduce_scatter_tree_nb},
                             {reduce_scatter_alltoall_b, reduce_scatter_alltoall_nb}};

class Prefixes : public testing::TestWithParam<std::tuple<int, Prefix, Form>> {};

TEST_P(Prefixes, MatchTheSerialModel) {
  const auto [n, alg, form] = GetParam();
  fake::Job job;
  settings = Settings{};
  // The segment length of a scan depends on the cost model, so that global is reset along with the
  // settings.
  model = Model{};
  for (Operand o : {Operand::int_sum, Operand::matrix, Operand::gapped_sum}) {
    const Operands s = setup_of(o);
    for (int count : {0, 1, 7, 300}) {
      // Reduce-scatter parts: rank i gets (i + count) mod 3 elements.
      std::vector<int> parts(n), starts(n);
      int total = 0;
      for (int i = 0; i < n; ++i) {
        // With n = 4 and count = 1 the parts are 1, 2, 0, 1 and the starts 0, 1, 3, 3, for a total
        // of 4. Some ranks thus receive nothing, and with n = 1 and count = 0 the whole vector is
        // empty.
        parts[i] = (i + count) % 3;
        starts[i] = total;
        total += parts[i];
      }
      const bool rs = alg == Prefix::rs_tree || alg == Prefix::rs_alltoall;
      // For reduce-scatter each rank contributes the whole vector, all parts together, so `count`
      // only steers the part sizes.
      const int len = rs ? total : count;
      for (bool in_place : {false, true}) {
        if (in_place && alg == Prefix::exscan) continue;
        const fake::Group g(n, count % 2 == 1);
        job.run(n, [&](int task) {
          const int rank = g.rank_of[task];
          fake::Member m(g, rank);
          ccl_call_t& c = m.c;
          c.recvcounts = parts.data();
          Reduction r(c, s, len, contribution(o, rank, len), in_place);
          const Forms& run = prefix_runs[int(alg)];
          ASSERT_EQ(fake::run_form(form, c, run.b, run.nb), 0);
          std::vector<int> expected;
          if (rs) {
            // A rank expects its own slice of the fold over all ranks, placed at the front of the
            // receive buffer. In place, that same buffer held the full input vector, which is why
            // it is sized for `len` and not for the part.
            expected = fold_range(o, 0, n - 1, len, starts[rank], parts[rank]);
            EXPECT_EQ(r.result(parts[rank]), expected) << "rank " << rank << " count " << count;
            return;
          }
          // MPI leaves the exclusive scan's result on rank 0 undefined, as there are no lower
          // ranks to fold.
          if (alg == Prefix::exscan && rank == 0) return;
          expected = alg == Prefix::exscan ? fold_range(o, 0, rank - 1, len, 0, len)
                                           : fold_range(o, 0, rank, len, 0, len);
          EXPECT_EQ(r.result(len), expected)
              << "rank " << rank << " count " << count << " operand " << int(o);
        });
        ASSERT_EQ(fake::Job::leftover(), 0u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, Prefixes,
                         testing::Combine(testing::Range(1, fake::most_tasks + 1),
                                          testing::Values(Prefix::scan_tree, Prefix::scan_pipe,
                                                          Prefix::exscan, Prefix::rs_tree,
                                                          Prefix::rs_alltoall),
                                          testing::Values(Form::blocking, Form::scheduled)));

// Shows what bounds the segment: ten tasks cut 1000 elements into segments of 96, ten full ones
// and a last one of 40, while two tasks keep the vector whole.
TEST(Scan, SegmentLength) {
  settings = Settings{};
  model = Model{};
  model.latency = 3.0e-5;
  model.exch_spb = 2.5e-8;
  ccl_call_t c;
  c.count = 1000;
  c.size = 10;
  c.nnodes = 10;
  c.sslot.size = 8;
  EXPECT_EQ(scan_segment(c), 96);
  c.size = 2;
  EXPECT_EQ(scan_segment(c), 1000);
  c.size = 10;
  c.sslot.size = 0;  // no division by zero: the whole vector in one segment
  EXPECT_EQ(scan_segment(c), 1000);
  // The model is global, so the changed latency and exchange cost must not carry over into later
  // tests.
  model = Model{};
}

TEST(Bcast, TreeAndPipelineDeliverTheRootsData) {
  fake::Job job;
  settings = Settings{};
  struct Case {
    int n;
    int count;
    const fake::Layout* layout;
    bool pipeline;
    Form form;
  };
  std::vector<Case> cases;
  for (int n = 1; n <= fake::most_tasks; ++n) {
    for (int count : {0, 1, 100, 9000}) {
      for (const fake::Layout* l : {&int_layout, &gapped}) {
        cases.push_back({n, count, l, false, Form::blocking});
        cases.push_back({n, count, l, false, Form::scheduled});
      }
    }
    // The pipeline gets much longer messages and is run in its blocking form only. Halving the
    // count for the gapped layout keeps the payload about equal, since its elements carry 8 bytes
    // instead of 4: 100000 ints and 50000 gapped elements are both 400000 bytes.
    for (int count : {100000, 600001}) {
      cases.push_back({n, count, &int_layout, true, Form::blocking});
      cases.push_back({n, count / 2, &gapped, true, Form::blocking});
    }
  }
  for (const Case& k : cases) {
    for (int root : {0, k.n - 1, k.n / 2}) {
      const fake::Group g(k.n, root % 2 == 1);
      job.run(k.n, [&](int task) {
        const int rank = g.rank_of[task];
        fake::Member m(g, rank);
        ccl_call_t& c = m.c;
        c.sslot = fake::slot(*k.layout);
        c.count = k.count;
        c.root = root;
        fake::Buffer buf(fake::span(*k.layout, 0, k.count));
        // Counts the ints of payload without the holes, two per gapped element, to match the
        // packed form that is compared below.
        const std::int64_t ints = k.count * k.layout->size() / 4;
        if (rank == root) fake::put(buf.at(0), k.count, *k.layout, fake::values(root, 0, ints));
        // A broadcast has one buffer per task, so receivers pass theirs through the send field too
        // and find the data there afterwards. Only the root's was filled.
        c.sendbuf = buf.at(0);
        const int rc = k.pipeline ? bcast_alltoall_b(c)
                                  : fake::run_form(k.form, c, bcast_tree_b, bcast_tree_nb);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(fake::get(buf.at(0), k.count, *k.layout), fake::values(root, 0, ints))
            << "n " << k.n << " count " << k.count << " root " << root << " rank " << rank
            << (k.pipeline ? " pipeline" : " tree");
      });
      ASSERT_EQ(fake::Job::leftover(), 0u);
    }
  }
}

TEST(Bcast, SegmentsAndChoice) {
  settings = Settings{};
  EXPECT_EQ(bcast_segments(2, 1, 1 << 30), 1);
  EXPECT_EQ(bcast_segments(8, 3, 100000), 1);
  // 393216 bytes make three segments of 131072; 1048576 bytes make four of 262144, so the segment
  // size grows with the message.
  EXPECT_EQ(bcast_segments(8, 3, 3 * 131072), 3);
  EXPECT_EQ(bcast_segments(8, 3, 4 * 262144), 4);  // above 1 MiB: per MP_S_PPB_MIN_MSG_SIZE
  model = Model{};
  EXPECT_EQ(choose_bcast(3, 8, 1000, true).alg, BcastAlg::tree);
  EXPECT_EQ(choose_bcast(3, 8, 8 << 20, true).alg, BcastAlg::pipeline);
  // The same 8 MiB message falls back to the tree when the last argument is false, and again below
  // when the selector is 1, whatever the model prefers.
  EXPECT_EQ(choose_bcast(3, 8, 8 << 20, false).alg, BcastAlg::tree);
  settings.bcast_alg = 1;
  EXPECT_EQ(choose_bcast(3, 8, 8 << 20, true).alg, BcastAlg::tree);
  settings = Settings{};
}

TEST(Barrier, NoTaskLeavesBeforeAllHaveEntered) {
  fake::Job job;
  for (bool dsk : {false, true}) {
    settings = Settings{};
    settings.use_dsk_alg = dsk;
    for (int n = 1; n <= fake::most_tasks; ++n) {
      for (int per_node : {1, 2, 3, 4}) {
        for (Form form : {Form::blocking, Form::scheduled}) {
          const fake::Group g(n, n % 2 == 0, per_node);
          std::atomic<int> entered{0};
          job.run(n, [&](int task) {
            fake::Member m(g, g.rank_of[task]);
            // Each task counts itself before it enters the barrier, so once it is out the count
            // has to be n. The counter is created anew for each run because it must start at 0.
            entered.fetch_add(1);
            ASSERT_EQ(fake::run_form(form, m.c, barrier_shft_b, barrier_shft_nb), 0);
            EXPECT_EQ(entered.load(), n) << "n " << n << " per node " << per_node;
          });
          ASSERT_EQ(fake::Job::leftover(), 0u);
        }
      }
    }
  }
}

TEST(ReductionChoice, FollowsTheModelAndTheSelectors) {
  settings = Settings{};
  model = Model{};
  EXPECT_EQ(choose_reduce(16, 4, 1, 16, 8).alg, ReduceAlg::tree);
  EXPECT_EQ(choose_reduce(16, 4, 1, 16, 8 << 20).alg, ReduceAlg::alltoall);
  EXPECT_EQ(choose_allreduce(16, 4, 1, 16, 8).alg, AllreduceAlg::tree);
  EXPECT_EQ(choose_allreduce(16, 4, 1, 16, 8 << 20).alg, AllreduceAlg::alltoall);
  // Each selector is set against the model's choice above: 1 forces the tree on 8 MiB, -1 forces
  // the second algorithm on 8 bytes.
  settings.reduce_alg = 1;
  settings.allreduce_alg = -1;
  EXPECT_EQ(choose_reduce(16, 4, 1, 16, 8 << 20).alg, ReduceAlg::tree);
  EXPECT_EQ(choose_allreduce(16, 4, 1, 16, 8).alg, AllreduceAlg::alltoall);
  // Equal estimates take the second algorithm: one task makes both zero-cost shapes equal.
  settings = Settings{};
  model = Model{.latency = 0, .comm_spb = 0, .exch_spb = 0, .copy_spb = 0, .reduce_spb = 0};
  EXPECT_EQ(choose_reduce(1, 0, 1, 1, 0).alg, ReduceAlg::alltoall);
  model = Model{};
}

}  // namespace
}  // namespace mpi::coll
