/*
 * Runs the all-to-all exchanges in fake jobs and compares each received block with the values its
 * sender must have put there. The parameterized test walks node sizes, rank orders and counts,
 * handing each to run_case, which sets the global settings and runs the job once per layout; every
 * task then fills, exchanges and checks its own buffers. The settings must be in place before the
 * tasks start, because the batched and windowed variants call the same routines and differ only in
 * use_dsk_alg. A separate test pins what choose_alltoall picks.
 */
#include "mpi/coll/alltoall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mpi/coll/cost_model.h"
#include "tests/mpi/coll/buffers.h"
#include "tests/mpi/coll/fake_comm.h"

namespace mpi::coll {
namespace {

using fake::Form;

enum class Variant { batched, windowed, tree, v_batched, v_windowed, w_batched, w_windowed };

struct Types {
  const char* name;
  fake::Layout send, recv;
  int scount, rcount;
};

// Dense ints both sides; ints with holes on the send side; a matrix column on the send side.
std::vector<Types> types_for(int n, int k) {
  // Both sides of a row must carry the same number of ints per block. With k = 3, gapped sends 3
  // elements of 2 ints and receives 6 single ints. The column ignores k: one element holds n ints,
  // and its extent is cut to one int so that block j starts at column j.
  return {
      {"dense", fake::contiguous(4), fake::contiguous(4), k, k},
      {"gapped", fake::vector(2, 1, 2, 4), fake::contiguous(4), k, 2 * k},
      {"column", fake::resized(fake::vector(n, 1, n, 4), 4), fake::contiguous(4), 1, n},
  };
}

struct Case {
  int n;
  bool reversed;
  int per_node;
  Variant v;
  Form f;
};

void run_case(const Case& k, int count, bool use_dsk, int recv_first = 0, int threshold = 0) {
  fake::Job job;
  settings = Settings{};
  settings.use_dsk_alg = use_dsk;
  settings.atoa_recv_first = recv_first;
  settings.atoa_wait_thresh = threshold;
  settings.atoa_switch_point = 64;  // both orders of posting
  const fake::Group g(k.n, k.reversed, k.per_node);
  for (const Types& t : types_for(k.n, count)) {
    const bool column = std::string(t.name) == "column";
    if (column && k.v != Variant::batched && k.v != Variant::windowed && k.v != Variant::tree)
      continue;
    job.run(k.n, [&](int task) {
      const int rank = g.rank_of[task];
      fake::Member m(g, rank);
      ccl_call_t& c = m.c;
      c.kind = Kind::alltoall;
      const TypeSlot ss = fake::slot(t.send), rs = fake::slot(t.recv);
      c.sslot = ss;
      c.rslot = rs;
      c.count = t.scount;
      c.recvcount = t.rcount;
      const int n = k.n;
      const std::int64_t ints = t.scount * t.send.size() / 4;
      fake::Buffer send(column ? n * n * 4 : fake::span(t.send, 0, n * t.scount));
      // Bytes that no block reaches keep the buffer's 0xee fill, which reads as a negative int and
      // so cannot match the expected values.
      fake::Buffer recv(fake::span(t.recv, 0, n * t.rcount));
      if (column) {
        // Row e, column j holds int e of block j. The matrix is written directly, so this send
        // data does not depend on put.
        std::vector<int> matrix(n * n);
        for (int j = 0; j < n; ++j)
          for (int e = 0; e < n; ++e) matrix[e * n + j] = fake::values(rank, j, n)[e];
        std::memcpy(send.at(0), matrix.data(), matrix.size() * 4);
      } else {
        for (int j = 0; j < n; ++j)
          fake::put(send.at(j * t.scount * t.send.extent), t.scount, t.send,
                    fake::values(rank, j, ints));
      }
      c.sendbuf = send.at(0);
      c.recvbuf = recv.at(0);
      std::vector<int> counts_s(n, t.scount), counts_r(n, t.rcount), ds(n), dr(n);
      std::vector<TypeSlot> sslots(n, ss), rslots(n, rs);
      for (int j = 0; j < n; ++j) {
        ds[j] = j * t.scount;
        dr[j] = j * t.rcount;
      }
      // The w forms take displacements in bytes, the v forms in elements: for dense with a count
      // of 3, block 2 starts at 6 for v and at 24 for w.
      if (k.v == Variant::w_batched || k.v == Variant::w_windowed) {
        for (int j = 0; j < n; ++j) {
          ds[j] *= static_cast<int>(t.send.extent);
          dr[j] *= static_cast<int>(t.recv.extent);
        }
      }
      c.sendcounts = counts_s.data();
      c.recvcounts = counts_r.data();
      c.displs = ds.data();
      c.rdispls = dr.data();
      c.stypes = sslots.data();
      c.rtypes = rslots.data();
      int rc = 0;
      switch (k.v) {
        case Variant::batched:
        case Variant::windowed:
          rc = fake::run_form(k.f, c, alltoall_scatter_b, alltoall_scatter_nb);
          break;
        case Variant::tree:
          rc = fake::run_form(
              k.f, c, [](ccl_call_t& d) { return alltoall_tree_b(d, nullptr); }, alltoall_tree_nb);
          break;
        case Variant::v_batched:
        case Variant::v_windowed:
          rc = fake::run_form(k.f, c, alltoallv_scatter_b, alltoallv_scatter_nb);
          break;
        case Variant::w_batched:
        case Variant::w_windowed:
          rc = fake::run_form(k.f, c, alltoallw_scatter_b, alltoallw_scatter_nb);
          break;
      }
      // A failure here returns from this task's lambda only, before its receive buffer is
      // compared.
      ASSERT_EQ(rc, 0) << t.name << " rank " << rank;
      const fake::Group& gr = g;
      for (int i = 0; i < n; ++i) {
        // Block i comes from rank i: its block meant for this rank.
        EXPECT_EQ(fake::get(recv.at(i * t.rcount * t.recv.extent), t.rcount, t.recv),
                  fake::values(i, rank, ints))
            << t.name << " n=" << n << " rank " << rank << " from " << i << " count " << count;
      }
      (void)gr;
    });
  }
  EXPECT_EQ(fake::Job::leftover(), 0u);
}

class Alltoall : public testing::TestWithParam<std::tuple<int, Variant, Form>> {};

TEST_P(Alltoall, MatchesTheSerialModel) {
  const auto [n, v, f] = GetParam();
  if (f == Form::scheduled &&
      (v == Variant::windowed || v == Variant::v_windowed || v == Variant::w_windowed)) {
    GTEST_SKIP() << "the windowed exchanges have no schedule form";
  }
  const bool dsk = v == Variant::windowed || v == Variant::v_windowed || v == Variant::w_windowed;
  // Six placements with four counts make 24 cases, or 36 for a windowed variant with its two extra
  // counts. Count 0 expects empty blocks, except that the column still sends n ints.
  for (int per_node : {1, 2, 3}) {
    for (bool reversed : {false, true}) {
      for (int count : {0, 1, 3, 9000}) run_case({n, reversed, per_node, v, f}, count, dsk);
      // The windowed forms with the receive first (and ready sends when the partner's message is
      // already there) and with a small window.
      if (dsk && f == Form::blocking) {
        for (int count : {1, 9000}) run_case({n, reversed, per_node, v, f}, count, dsk, 1, 3);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, Alltoall,
                         testing::Combine(testing::Range(1, fake::most_tasks + 1),
                                          testing::Values(Variant::batched, Variant::windowed,
                                                          Variant::tree, Variant::v_batched,
                                                          Variant::v_windowed, Variant::w_batched,
                                                          Variant::w_windowed),
                                          testing::Values(Form::blocking, Form::scheduled)));

// The steps build on each other, so their order matters. Raising the last argument from 8 to 1 <<
// 20 turns tree into scatter; clearing use_scr_buf turns 8 into scatter too; alltoall_alg = 1 then
// gives tree even at 1 << 20 with use_scr_buf still off. The last line restores the global
// settings for later tests.
TEST(AlltoallChoice, FollowsTheModelAndTheSelector) {
  settings = Settings{};
  model = Model{};
  EXPECT_EQ(choose_alltoall(16, 4, 1, 16, 8).alg, AlltoallAlg::tree);
  EXPECT_EQ(choose_alltoall(16, 4, 1, 16, 1 << 20).alg, AlltoallAlg::scatter);
  settings.use_scr_buf = false;
  EXPECT_EQ(choose_alltoall(16, 4, 1, 16, 8).alg, AlltoallAlg::scatter);
  settings.alltoall_alg = 1;
  EXPECT_EQ(choose_alltoall(16, 4, 1, 16, 1 << 20).alg, AlltoallAlg::tree);
  settings = Settings{};
}

}  // namespace
}  // namespace mpi::coll
