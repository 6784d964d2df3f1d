// The gather, scatter and allgather families against serial models, with dense, gapped and
// interleaving datatypes: the last ones overlap in a staging buffer laid out in the user's type.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mpi/coll/allgather.h"
#include "mpi/coll/alltoall.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/gather.h"
#include "mpi/coll/scatter.h"
#include "mpi/coll/scatterv.h"
#include "tests/mpi/coll/buffers.h"
#include "tests/mpi/coll/fake_comm.h"

namespace mpi::coll {
namespace {

using fake::Form;
using Blocking = std::function<int(ccl_call_t&)>;
using Builder = std::function<int(ccl_call_t&, ccl_sched_t&)>;

// A layout's size counts only data bytes, while its extent is the step between elements: gapped
// holds 8 bytes of data with a one-int hole inside each element.
const fake::Layout ints = fake::contiguous(4);
const fake::Layout gapped = fake::vector(2, 1, 2, 4);  // two ints, one apart
// Two ints two apart, resized to one int: two elements interleave into a 2x2 tile.
const fake::Layout tile = fake::resized(fake::vector(2, 1, 2, 4), 4);

// The count is in elements of the layout, not ints or bytes, so five gapped elements stand for ten
// ints once plain() converts them.
struct Side {
  const fake::Layout* layout;
  int count;
};
// The other side of a block with the same type signature, in plain ints.
Side plain(const Side& s) { return {&ints, static_cast<int>(s.count * s.layout->size() / 4)}; }

// The tile count stays at 2 whatever k is. Element 0 covers bytes 0 and 8 and element 1 covers 4
// and 12, which fills the tile; a third element would start at byte 8 and overwrite the first
// one's second int. The k of 0 therefore gives empty blocks only for the other two layouts.
std::vector<Side> block_types(int k) { return {{&ints, k}, {&gapped, k}, {&tile, 2}}; }

// One way of spreading n ranks over the fake job. The fields are in a different order from the
// arguments of fake::Group, which takes reversed before per_node, so pass them by name as the
// tests do.
struct Layouts {
  int n, per_node;
  bool reversed, dealt;
};
std::vector<Layouts> placements(int n) {
  // The mix covers one task per node, then two with ranks reversed, three with ranks dealt out,
  // and two in plain order, so rank and task number differ in some of the runs.
  return {{n, 1, false, false}, {n, 2, true, false}, {n, 3, false, true}, {n, 2, false, false}};
}

// The blocking form and the schedule builder of one collective.
struct Forms {
  Blocking b;
  Builder nb;
};

// One task's part in a gather of every rank's block, sent with `s` and received in plain ints by
// the root or by all: with `in_place` the rank's own block starts in its receive buffer, and
// where it `receives` every block is checked. `what` names the case.
void gather_blocks(ccl_call_t& c, int n, int rank, const Side& s, bool in_place, bool receives,
                   Form form, const Forms& run, const std::string& what) {
  // Both sides must carry the same number of ints: s of five gapped elements makes r ten plain
  // ints, and offsets in the receive buffer are counted in r.
  const Side r = plain(s);
  // With in_place the block already has the receive side's form, so the send slot and count are
  // taken from r as well and never disagree with the data.
  c.sslot = fake::slot(in_place ? *r.layout : *s.layout);
  c.rslot = fake::slot(*r.layout);
  c.count = in_place ? r.count : s.count;
  c.recvcount = r.count;
  fake::Buffer send(fake::span(*s.layout, 0, s.count));
  fake::Buffer recv(fake::span(*r.layout, 0, n * r.count));
  // The pattern is generated from the source rank, so a receiver can rebuild the expected block of
  // rank i without sharing any memory with it.
  const auto mine = fake::values(rank, 0, r.count);
  if (in_place) {
    // The own block goes where the collective would have put it. Rank 2 with ten ints per block
    // starts at byte 2 * 10 * 4 = 80.
    fake::put(recv.at(rank * r.count * 4), r.count, *r.layout, mine);
  } else {
    fake::put(send.at(0), s.count, *s.layout, mine);
  }
  c.sendbuf = in_place ? MPI_IN_PLACE_ADDR : send.at(0);
  c.recvbuf = recv.at(0);
  // A fatal assertion leaves only the function it is in, which must return void. Here that ends
  // this task's part, and the other tasks go on.
  ASSERT_EQ(fake::run_form(form, c, run.b, run.nb), 0) << what;
  if (!receives) return;
  for (int i = 0; i < n; ++i) {
    // The loop includes the rank's own block, so an in-place run also proves that the exchange
    // left that block intact.
    EXPECT_EQ(fake::get(recv.at(i * r.count * 4), r.count, *r.layout), fake::values(i, 0, r.count))
        << what << " from " << i;
  }
}

// Runs each sweep below once per group size; the parameter is the number of tasks.
class Families : public testing::TestWithParam<int> {
 protected:
  // The settings are global and the tests change them, so without this reset a switch set by one
  // test would carry over into the next.
  void SetUp() override { settings = Settings{}; }
  fake::Job job;
};

// Each combination runs a gather and then the matching scatter on the same group, with the roles
// of s and plain ints exchanged between the two.
TEST_P(Families, GatherAndScatter) {
  const int n = GetParam();
  for (bool dsk : {false, true}) {
    // Set between runs, outside the task function, so that all tasks of a run see the same value;
    // tasks that disagreed could choose different message patterns.
    settings.use_dsk_alg = dsk;
    for (const Layouts& p : placements(n)) {
      const fake::Group g(n, p.reversed, p.per_node, p.dealt);
      // Zero covers the empty block, where the calls must still succeed and no data is compared.
      for (int k : {0, 1, 5}) {
        for (const Side& s : block_types(k)) {
          const Side r = plain(s);
          const std::int64_t ints_per_block = r.count;
          // First, last and middle rank. For small groups these coincide, as with n of 1 where all
          // three are 0, and the case is simply repeated.
          for (int root : {0, n - 1, n / 2}) {
            for (Form form : {Form::blocking, Form::scheduled}) {
              for (int alg = 0; alg < 2; ++alg) {
                for (bool in_place : {false, true}) {
                  // Gather: the tasks send with `s`; the root receives plain ints.
                  job.run(n, [&](int task) {
                    // Ranks follow the placement, not the task number. Everything below, from the
                    // root test to the block offsets, must use rank.
                    const int rank = g.rank_of[task];
                    fake::Member m(g, rank);
                    m.c.root = root;
                    const Forms run = alg == 0 ? Forms{gather_serial_b, gather_serial_nb}
                                               : Forms{gather_tree_b, gather_tree_nb};
                    // Only the root may gather in place, and only it has blocks to check; the
                    // other ranks always send from their own buffer in the same run.
                    gather_blocks(m.c, n, rank, s, in_place && rank == root, rank == root, form,
                                  run,
                                  "gather alg " + std::to_string(alg) + " n " + std::to_string(n) +
                                      " root " + std::to_string(root));
                  });
                  // Scatter: the root sends plain ints; the tasks receive with `s`.
                  job.run(n, [&](int task) {
                    const int rank = g.rank_of[task];
                    fake::Member m(g, rank);
                    ccl_call_t& c = m.c;
                    c.sslot = fake::slot(*r.layout);
                    c.rslot = fake::slot(*s.layout);
                    c.count = r.count;
                    c.recvcount = s.count;
                    c.root = root;
                    // Each task allocates the full send buffer, but only the root fills it, since
                    // a scatter reads the send side at the root alone.
                    fake::Buffer send(fake::span(*r.layout, 0, n * r.count));
                    fake::Buffer recv(fake::span(*s.layout, 0, s.count));
                    if (rank == root) {
                      for (int i = 0; i < n; ++i) {
                        // The second argument is the destination rank, so each block differs in
                        // its arguments and a block delivered to the wrong rank can be told from
                        // the right one.
                        fake::put(send.at(i * r.count * 4), r.count, *r.layout,
                                  fake::values(root, i, ints_per_block));
                      }
                    }
                    // In a scatter the in-place mark stands in for the root's receive buffer,
                    // whereas in the gather above it replaces the send buffer.
                    const bool root_in_place = in_place && rank == root;
                    c.sendbuf = send.at(0);
                    c.recvbuf = root_in_place ? MPI_IN_PLACE_ADDR : recv.at(0);
                    if (root_in_place) {
                      // The receive side is made to match the send side, so the root's own block
                      // has one description even though it does not move.
                      c.rslot = c.sslot;
                      c.recvcount = c.count;
                    }
                    const int rc =
                        alg == 0 ? fake::run_form(form, c, scatter_serial_b, scatter_serial_nb)
                                 : fake::run_form(form, c, scatter_tree_b, scatter_tree_nb);
                    ASSERT_EQ(rc, 0);
                    // The root's block stayed in its send buffer and recv was never handed to the
                    // call, so there is nothing to compare.
                    if (root_in_place) return;
                    EXPECT_EQ(fake::get(recv.at(0), s.count, *s.layout),
                              fake::values(root, rank, ints_per_block))
                        << "scatter alg " << alg << " n " << n << " root " << root << " rank "
                        << rank;
                  });
                  // Checked after each combination, so that anything left behind is tied to the
                  // case that caused it and cannot disturb the next run.
                  ASSERT_EQ(fake::Job::leftover(), 0u);
                }
              }
            }
          }
        }
      }
    }
  }
}

// There is no root here: each rank receives and checks all n blocks, and in_place applies to all
// ranks of a run together.
TEST_P(Families, Allgather) {
  const int n = GetParam();
  for (bool dsk : {false, true}) {
    settings.use_dsk_alg = dsk;
    for (const Layouts& p : placements(n)) {
      const fake::Group g(n, p.reversed, p.per_node, p.dealt);
      for (int k : {0, 1, 5}) {
        for (const Side& s : block_types(k)) {
          for (Form form : {Form::blocking, Form::scheduled}) {
            for (int alg = 0; alg < 2; ++alg) {
              for (bool in_place : {false, true}) {
                job.run(n, [&](int task) {
                  const int rank = g.rank_of[task];
                  fake::Member m(g, rank);
                  m.c.kind = Kind::allgather;
                  const Forms run = alg == 0 ? Forms{allgather_pipe_b, allgather_pipe_nb}
                                             : Forms{allgather_tree_b, allgather_tree_nb};
                  gather_blocks(m.c, n, rank, s, in_place, true, form, run,
                                "allgather alg " + std::to_string(alg) + " n " + std::to_string(n) +
                                    " per node " + std::to_string(p.per_node) + " rank " +
                                    std::to_string(rank) + " dsk " + std::to_string(dsk));
                });
                ASSERT_EQ(fake::Job::leftover(), 0u);
              }
            }
          }
        }
      }
    }
  }
}

// Per-rank counts 0, 1, 2, ... (mod 4) at displacements with gaps; the receive side either plain
// ints or the interleaving tile with one element each (displacements 0, 1, 4, 5, ...).
TEST_P(Families, VectorForms) {
  const int n = GetParam();
  for (bool dsk : {false, true}) {
    settings.use_dsk_alg = dsk;
    for (const Layouts& p : placements(n)) {
      const fake::Group g(n, p.reversed, p.per_node, p.dealt);
      for (bool tiles : {false, true}) {
        std::vector<int> counts(n), displs(n);
        int end = 0;
        for (int i = 0; i < n; ++i) {
          // Plain counts run 1, 0, 3, 2 and repeat, so groups of two or more include a rank that
          // contributes nothing. Each tile rank has one element, which is two ints.
          counts[i] = tiles ? 1 : (i * 3 + 1) % 4;
          // Plain displacements leave one int free before each block: counts 1, 0, 3, 2 land at 1,
          // 3, 4, 8. Tile displacements skip 2 and 3, because an element at 2 would start at byte
          // 8, already used by the element at 0.
          displs[i] = tiles ? (i / 2) * 4 + i % 2 : end + 1;
          end = displs[i] + counts[i];
        }
        const fake::Layout& rl = tiles ? tile : ints;
        // Displacements rise with the rank, so the last rank's block sets the length needed; 64
        // bytes of slack follow it.
        const std::int64_t rspan = fake::span(rl, 0, displs[n - 1] + counts[n - 1]) + 64;
        // Converts a count of receive elements to ints, the unit of the plain side: one tile
        // element is 8 / 4 = 2 ints.
        const auto ints_of = [&](int i) { return counts[i] * rl.size() / 4; };
        for (Form form : {Form::blocking, Form::scheduled}) {
          for (int alg = 0; alg < 2; ++alg) {
            for (int root : {0, n - 1}) {
              job.run(n, [&](int task) {
                const int rank = g.rank_of[task];
                // Allgatherv
                {
                  fake::Member m(g, rank);
                  ccl_call_t& c = m.c;
                  c.kind = Kind::allgatherv;
                  c.sslot = fake::slot(ints);
                  c.rslot = fake::slot(rl);
                  c.count = static_cast<int>(ints_of(rank));
                  c.recvcounts = counts.data();
                  c.displs = displs.data();
                  // The extra four bytes keep the buffer from being empty for a rank whose count
                  // is 0.
                  fake::Buffer send(4 * c.count + 4);
                  fake::Buffer recv(rspan);
                  fake::put(send.at(0), c.count, ints, fake::values(rank, 0, c.count));
                  c.sendbuf = send.at(0);
                  c.recvbuf = recv.at(0);
                  const int rc =
                      alg == 0 ? fake::run_form(form, c, allgatherv_pipe_b, allgatherv_pipe_nb)
                               : fake::run_form(form, c, allgatherv_tree_b, allgatherv_tree_nb);
                  ASSERT_EQ(rc, 0);
                  for (int i = 0; i < n; ++i) {
                    // Displacements count extents, not data sizes. A tile at displacement 5 starts
                    // at byte 20, between the two ints of the tile at 4.
                    EXPECT_EQ(fake::get(recv.at(displs[i] * rl.extent), counts[i], rl),
                              fake::values(i, 0, ints_of(i)))
                        << "allgatherv alg " << alg << " n " << n << " tiles " << tiles << " rank "
                        << rank << " from " << i;
                  }
                }
                // The gatherv and scatterv below have only serial forms here, so they run once,
                // with alg 0. This return ends the task function, and the leftover check after the
                // run still applies.
                if (alg == 1) return;
                // Gatherv and scatterv at the root, receive side `rl` at the root.
                {
                  fake::Member m(g, rank);
                  ccl_call_t& c = m.c;
                  c.sslot = fake::slot(ints);
                  c.rslot = fake::slot(rl);
                  c.count = static_cast<int>(ints_of(rank));
                  c.recvcounts = counts.data();
                  c.displs = displs.data();
                  c.root = root;
                  fake::Buffer send(4 * c.count + 4);
                  fake::Buffer recv(rspan);
                  fake::put(send.at(0), c.count, ints, fake::values(rank, 1, c.count));
                  c.sendbuf = send.at(0);
                  c.recvbuf = recv.at(0);
                  ASSERT_EQ(fake::run_form(form, c, gatherv_serial_b, gatherv_serial_nb), 0);
                  if (rank == root) {
                    for (int i = 0; i < n; ++i) {
                      EXPECT_EQ(fake::get(recv.at(displs[i] * rl.extent), counts[i], rl),
                                fake::values(i, 1, ints_of(i)));
                    }
                  }
                }
                {
                  fake::Member m(g, rank);
                  ccl_call_t& c = m.c;
                  // The direction is reversed from gatherv: the root now reads its blocks in rl,
                  // and displs goes with sendcounts instead of recvcounts.
                  c.sslot = fake::slot(rl);
                  c.rslot = fake::slot(ints);
                  c.recvcount = static_cast<int>(ints_of(rank));
                  c.sendcounts = counts.data();
                  c.displs = displs.data();
                  c.root = root;
                  fake::Buffer send(rspan);
                  fake::Buffer recv(4 * c.recvcount + 4);
                  if (rank == root) {
                    for (int i = 0; i < n; ++i) {
                      fake::put(send.at(displs[i] * rl.extent), counts[i], rl,
                                fake::values(root, i, ints_of(i)));
                    }
                  }
                  c.sendbuf = send.at(0);
                  c.recvbuf = recv.at(0);
                  ASSERT_EQ(fake::run_form(form, c, scatterv_serial_b, scatterv_serial_nb), 0);
                  EXPECT_EQ(fake::get(recv.at(0), c.recvcount, ints),
                            fake::values(root, rank, c.recvcount));
                }
              });
              ASSERT_EQ(fake::Job::leftover(), 0u);
            }
          }
        }
      }
    }
  }
}

// The end of testing::Range is exclusive, so the added one brings in the largest group.
INSTANTIATE_TEST_SUITE_P(Sizes, Families, testing::Range(1, fake::most_tasks + 1));

// A root whose own block is longer than its receive block: nothing is copied past the buffer, the
// other tasks still get their blocks, and the root reports 117 with its capacity.
TEST(OwnBlock, TooLongIsRefusedAfterTheExchange) {
  fake::Job job;
  settings = Settings{};
  const int n = 3;
  const fake::Group g(n);
  // The root's own block is 8 ints, or 32 bytes, against a receive block of 4 ints, or 16 bytes.
  // The other two ranks' blocks fit exactly.
  std::vector<int> counts = {8, 4, 4}, displs = {0, 8, 12};
  job.run(n, [&](int task) {
    fake::Member m(g, task);
    ccl_call_t& c = m.c;
    c.sslot = fake::slot(ints);
    c.rslot = fake::slot(ints);
    c.recvcount = 4;
    c.sendcounts = counts.data();
    c.displs = displs.data();
    c.root = 0;
    // The fifth receive int lies past the block of four and must keep its -1 on all tasks.
    std::vector<int> send(16, 7), recv(5, -1);
    c.sendbuf = send.data();
    c.recvbuf = recv.data();
    const int rc = scatterv_serial_b(c);
    if (task == 0) {
      EXPECT_EQ(rc, 117);
      ASSERT_EQ(fake::Job::reported().size(), 1u);
      EXPECT_EQ(fake::Job::reported()[0].value, 16);
      // Not even the four ints that would have fitted are copied.
      EXPECT_EQ(recv, std::vector<int>(5, -1));
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(recv[3], 7);
      EXPECT_EQ(recv[4], -1);
    }
  });
}

// A task's own block in gatherv (at the root) and alltoallv (everywhere), longer or shorter than
// its receive block, into plain ints or a type with holes: exactly the source's bytes move, a
// longer block moves nothing, and the blocking form reports 117 with the capacity once the
// messages are through. The other blocks arrive either way.
TEST(OwnBlock, MovesExactlyTheSourcesBytes) {
  fake::Job job;
  settings = Settings{};
  const int n = 3, room = 16;  // elements between receive blocks
  // The expected content of receive ints that nothing has written, compared below with what is
  // read back from the buffer.
  const int untouched = static_cast<int>(0xeeeeeeeeu);
  const fake::Group g(n);
  struct Case {
    const fake::Layout* recv;
    int own_send, own_recv;  // ints sent, receive elements, for the own block
  } cases[] = {
      {&ints, 8, 4},
      {&gapped, 8, 2},
      {&gapped, 2, 8},
  };
  for (const Case& k : cases) {
    const fake::Layout& rl = *k.recv;
    const int ipe = static_cast<int>(rl.size() / 4);
    // Compares bytes of data, without holes. 8 ints against 2 gapped elements is 32 over 16, too
    // long; 2 ints against 8 gapped elements is 8 over 64, which fits with room to spare.
    const bool too_long = k.own_send * 4 > k.own_recv * rl.size();
    for (Form form : {Form::blocking, Form::scheduled}) {
      for (bool all : {false, true}) {
        job.run(n, [&](int rank) {
          const bool checked = all || rank == 0;  // gatherv's root is rank 0
          fake::Member m(g, rank);
          ccl_call_t& c = m.c;
          c.kind = all ? Kind::alltoall : Kind::other;
          c.sslot = fake::slot(ints);
          c.rslot = fake::slot(rl);
          // All other blocks match exactly: 4 ints sent, received as 4 ints or as 2 gapped
          // elements.
          std::vector<int> scounts(n, 4), rcounts(n, 4 / ipe), sd(n), rd(n);
          for (int j = 0; j < n; ++j) {
            // Both displacements are j * room, but sd counts ints and rd counts receive elements,
            // so the byte offsets differ when rl is gapped.
            sd[j] = j * room;
            rd[j] = j * room;
          }
          scounts[rank] = k.own_send;
          rcounts[rank] = k.own_recv;
          fake::Buffer send(4 * n * room), recv(fake::span(rl, 0, n * room));
          for (int j = 0; j < n; ++j) {
            fake::put(send.at(4 * sd[j]), scounts[j], ints, fake::values(rank, j, scounts[j]));
          }
          c.sendbuf = send.at(0);
          c.recvbuf = recv.at(0);
          c.recvcounts = rcounts.data();
          // The field holds send displacements for alltoallv, which has rdispls for the receive
          // side, and receive displacements for gatherv.
          c.displs = all ? sd.data() : rd.data();
          int rc;
          if (all) {
            c.sendcounts = scounts.data();
            c.rdispls = rd.data();
            rc = fake::run_form(form, c, alltoallv_scatter_b, alltoallv_scatter_nb);
          } else {
            c.root = 0;
            c.count = rank == 0 ? k.own_send : 4;
            fake::put(send.at(0), c.count, ints, fake::values(rank, 0, c.count));
            rc = fake::run_form(form, c, gatherv_serial_b, gatherv_serial_nb);
          }
          // Only the blocking form returns 117. The scheduled form returns 0 and the overlong
          // block still must not move, which the comparison of own below verifies.
          const bool refused = checked && too_long && form == Form::blocking;
          EXPECT_EQ(rc, refused ? 117 : 0) << rank;
          ASSERT_EQ(fake::Job::reported().size(), refused ? 1u : 0u);
          if (refused) {
            EXPECT_EQ(fake::Job::reported()[0].value, k.own_recv * rl.size());
          }
          if (!checked) return;
          // The own block: the ints sent, as far as they go, then untouched ints up to the next.
          std::vector<int> own(room * ipe, untouched);
          if (!too_long) {
            const std::vector<int> sent = fake::values(rank, all ? rank : 0, k.own_send);
            std::copy(sent.begin(), sent.end(), own.begin());
          }
          EXPECT_EQ(fake::get(recv.at(rd[rank] * rl.extent), room, rl), own) << rank;
          for (int j = 0; j < n; ++j) {
            if (j == rank) continue;
            // The generator's second argument is the receiving rank in alltoallv, where each
            // destination gets its own block, and 0 in gatherv, where a task sends just one.
            EXPECT_EQ(fake::get(recv.at(rd[j] * rl.extent), 4 / ipe, rl),
                      fake::values(j, all ? rank : 0, 4))
                << rank << " from " << j;
          }
        });
        ASSERT_EQ(fake::Job::leftover(), 0u);
      }
    }
  }
}

// Checks the choosers alone, with no job running. In each call the second argument is the base-two
// logarithm of the first, as with 64 and 6.
TEST(FamilyChoice, Estimates) {
  settings = Settings{};
  model = Model{};
  EXPECT_EQ(choose_gather(1, 0, 1, 100).alg, GatherAlg::serial);
  EXPECT_EQ(choose_gather(64, 6, 64, 8).alg, GatherAlg::tree);
  // The same arguments that chose the tree above now give serial, so this setting overrides the
  // estimate.
  settings.gather_alg = -1;
  EXPECT_EQ(choose_gather(64, 6, 64, 8).alg, GatherAlg::serial);
  // Starts again from defaults, so that each override is tested by itself.
  settings = Settings{};
  EXPECT_EQ(choose_scatter(64, 6, 64, 8).alg, ScatterAlg::tree);
  settings.use_scr_buf = false;
  EXPECT_EQ(choose_scatter(64, 6, 64, 8).alg, ScatterAlg::serial);
  settings = Settings{};
  EXPECT_EQ(choose_allgather(64, 6, 1, 64, 8).alg, AllgatherAlg::tree);
  // Only the last argument differs from the call before: 8 favours the tree and 1 << 20 the pipe.
  EXPECT_EQ(choose_allgather(64, 6, 1, 64, 1 << 20).alg, AllgatherAlg::pipe);
  // Two tasks: the Bruck estimate of the v form never wins; all counts 0 on 8 tasks it does.
  EXPECT_EQ(choose_allgatherv(2, 1, 2, 1000, 4).alg, AllgatherAlg::pipe);
  EXPECT_EQ(choose_allgatherv(8, 3, 8, 0, 4).alg, AllgatherAlg::tree);
}

}  // namespace
}  // namespace mpi::coll
