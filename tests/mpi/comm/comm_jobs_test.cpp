// Communicators built in real jobs, through the public interface, on even, uneven and
// interleaved placements: every new communicator must carry traffic between the right tasks.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include <pthread.h>

#include <cstdint>
#include <cstring>

#include "mpi.h"
#include "tests/harness/trace_tool.h"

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

// Each task sends its world rank to the next rank of `comm` and receives the previous one's; the
// world rank it receives must be the one the communicator's group names there.
void expect_ring_traffic(MPI_Comm comm) {
  const int n = size_of(comm), me = rank_in(comm);
  // Adding n before taking the remainder keeps `prev` from going negative at rank 0. In a
  // communicator of one task both neighbours are the task itself, which the combined send and
  // receive handles without blocking.
  const int next = (me + 1) % n, prev = (me + n - 1) % n;
  int world_me = rank_in(MPI_COMM_WORLD), got = -1;
  ASSERT_EQ(MPI_Sendrecv(&world_me, 1, MPI_INT, next, 5, &got, 1, MPI_INT, prev, 5, comm,
                         MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  MPI_Group world_group, group;
  MPI_Comm_group(MPI_COMM_WORLD, &world_group);
  MPI_Comm_group(comm, &group);
  int expected;
  // `prev` is a rank of `comm`; translating it through the two groups gives the world rank to
  // expect without using any message, so the traffic is checked against an independent source.
  MPI_Group_translate_ranks(group, 1, &prev, world_group, &expected);
  EXPECT_EQ(got, expected);
  int sum = 0, one = 1;
  // Every task adds 1, so the sum is the number of tasks that really took part. This also tries
  // collective traffic, which the exchange above does not. A failed ASSERT leaves this helper
  // only; the calling test goes on.
  ASSERT_EQ(MPI_Allreduce(&one, &sum, 1, MPI_INT, MPI_SUM, comm), MPI_SUCCESS);
  EXPECT_EQ(sum, n);
  MPI_Group_free(&group);
  MPI_Group_free(&world_group);
}

TEST(Communicators, DuplicateSplitAndCreateCarryTraffic) {
  const int world_rank = rank_in(MPI_COMM_WORLD), n = size_of(MPI_COMM_WORLD);
  MPI_Comm dup, split, created;
  ASSERT_EQ(MPI_Comm_dup(MPI_COMM_WORLD, &dup), MPI_SUCCESS);
  expect_ring_traffic(dup);

  // Parity colours, keys reversed: the highest world rank of a colour is its rank 0.
  ASSERT_EQ(MPI_Comm_split(dup, world_rank % 2, -world_rank, &split), MPI_SUCCESS);
  // With n = 5, colour 0 holds world ranks 0, 2 and 4: (5 - 0 + 1) / 2 = 3. Colour 1 holds 1 and
  // 3: (5 - 1 + 1) / 2 = 2.
  EXPECT_EQ(size_of(split), (n - world_rank % 2 + 1) / 2);
  // With n = 5, world ranks 4, 2, 0 become 0, 1, 2 in their colour, and 3, 1 become 0, 1. The
  // integer division drops the odd remainder of the second colour.
  EXPECT_EQ(rank_in(split), (n - 1 - world_rank) / 2);
  expect_ring_traffic(split);

  MPI_Group world_group, evens;
  MPI_Comm_group(MPI_COMM_WORLD, &world_group);
  // First rank, last rank and stride. When n - 1 is odd the range simply stops at the last even
  // rank below it.
  int range[1][3] = {{0, n - 1, 2}};
  MPI_Group_range_incl(world_group, 1, range, &evens);
  // The call is collective over `dup`, so the odd tasks must make it too although they are not in
  // the group. They get the null communicator, which must not be passed to MPI_Comm_free.
  ASSERT_EQ(MPI_Comm_create(dup, evens, &created), MPI_SUCCESS);
  if (world_rank % 2 == 0) {
    EXPECT_EQ(rank_in(created), world_rank / 2);
    expect_ring_traffic(created);
    MPI_Comm_free(&created);
  } else {
    EXPECT_EQ(created, MPI_COMM_NULL);
  }
  MPI_Group_free(&evens);
  MPI_Group_free(&world_group);
  MPI_Comm_free(&split);
  MPI_Comm_free(&dup);
}

TEST(Communicators, IntercommunicatorsCreateSplitAndMerge) {
  const int world_rank = rank_in(MPI_COMM_WORLD), n = size_of(MPI_COMM_WORLD);
  if (n < 2) GTEST_SKIP() << "needs two sides";
  // An odd count gives sides of different size: with n = 5, tasks 0 and 1 face tasks 2, 3 and 4.
  const int half = n / 2, side = world_rank < half ? 0 : 1;
  MPI_Comm local, inter, merged, split_inter;
  ASSERT_EQ(MPI_Comm_split(MPI_COMM_WORLD, side, 0, &local), MPI_SUCCESS);
  // The local leader is a rank of `local`, but the remote leader is a rank of the peer
  // communicator, here the world: side 0 names `half`, the first task of side 1, and side 1 names
  // 0. Both sides must pass the same tag.
  ASSERT_EQ(MPI_Intercomm_create(local, 0, MPI_COMM_WORLD, side == 0 ? half : 0, 7, &inter),
            MPI_SUCCESS);
  int remote;
  MPI_Comm_remote_size(inter, &remote);
  EXPECT_EQ(remote, side == 0 ? n - half : half);

  // Rank 0 of each side trades world ranks with the other side's rank 0.
  if (rank_in(inter) == 0) {
    int got = -1;
    // On an intercommunicator, source and destination are ranks of the other side, so 0 here means
    // the opposite leader and not the caller.
    ASSERT_EQ(MPI_Sendrecv(&world_rank, 1, MPI_INT, 0, 3, &got, 1, MPI_INT, 0, 3, inter,
                           MPI_STATUS_IGNORE),
              MPI_SUCCESS);
    EXPECT_EQ(got, side == 0 ? half : 0);
  }

  // The high side (here side 0) comes second.
  ASSERT_EQ(MPI_Intercomm_merge(inter, side == 0, &merged), MPI_SUCCESS);
  // With n = 5 and half = 2, world ranks 2, 3, 4 come first as 0, 1, 2, and world ranks 0, 1
  // follow as 3, 4.
  EXPECT_EQ(rank_in(merged), side == 0 ? (n - half) + world_rank : world_rank - half);
  expect_ring_traffic(merged);

  ASSERT_EQ(MPI_Comm_split(inter, world_rank % 2, world_rank, &split_inter), MPI_SUCCESS);
  // A colour found on one side alone gives no intercommunicator. With n = 3, side 0 is task 0 and
  // side 1 is tasks 1 and 2, so colour 1 has no partner across and task 1 gets the null
  // communicator.
  if (split_inter != MPI_COMM_NULL) {
    int flag;
    MPI_Comm_test_inter(split_inter, &flag);
    EXPECT_EQ(flag, 1);
    MPI_Comm_free(&split_inter);
  }
  MPI_Comm_free(&merged);
  MPI_Comm_free(&inter);
  MPI_Comm_free(&local);
}

TEST(Topologies, ReorderedGridsAndGraphsArePermutationsThatCarryTraffic) {
  const int n = size_of(MPI_COMM_WORLD);
  // Zeros leave both extents for MPI_Dims_create to choose. The first dimension wraps around and
  // the second does not, so the shift along dimension 0 further down has a real source and
  // destination on every task.
  int dims[2] = {0, 0}, periods[2] = {1, 0};
  ASSERT_EQ(MPI_Dims_create(n, 2, dims), MPI_SUCCESS);
  MPI_Comm grid;
  // The 1 allows the library to renumber the tasks, so a grid rank may differ from the world rank.
  ASSERT_EQ(MPI_Cart_create(MPI_COMM_WORLD, 2, dims, periods, 1, &grid), MPI_SUCCESS);
  const int me = rank_in(grid);
  std::vector<int> ranks(n);
  // Gathered over the world and not the grid, so a rank given out twice or left out shows up: once
  // sorted, the list must be exactly 0 to n - 1.
  MPI_Allgather(&me, 1, MPI_INT, ranks.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> sorted = ranks;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);

  // Along the periodic dimension each task receives the rank of its source.
  int source, dest, got = -1;
  MPI_Cart_shift(grid, 0, 1, &source, &dest);
  ASSERT_EQ(
      MPI_Sendrecv(&me, 1, MPI_INT, dest, 1, &got, 1, MPI_INT, source, 1, grid, MPI_STATUS_IGNORE),
      MPI_SUCCESS);
  EXPECT_EQ(got, source);
  MPI_Comm_free(&grid);

  // A ring as a graph.
  std::vector<int> index, edges;
  for (int i = 0; i < n; ++i) {
    edges.push_back((i + n - 1) % n);
    edges.push_back((i + 1) % n);
    // The index holds the running end of each node's edges. With n = 4 it is 2, 4, 6, 8, over the
    // edges 3 1, 0 2, 1 3, 2 0.
    index.push_back(int(edges.size()));
  }
  MPI_Comm ring;
  ASSERT_EQ(MPI_Graph_create(MPI_COMM_WORLD, n, index.data(), edges.data(), 1, &ring), MPI_SUCCESS);
  // The edges join neighbouring ranks, so the ring exchange runs along the graph's own edges.
  expect_ring_traffic(ring);
  MPI_Comm_free(&ring);
}

// Two threads of every task duplicate different parents at once; each new communicator must keep
// its messages to itself, so the two threads' traffic, on equal tags, never crosses.
TEST(ContextIds, ThreadsDuplicatingDifferentParentsGetCommunicatorsOfTheirOwn) {
  int provided;
  MPI_Query_thread(&provided);
  if (provided != MPI_THREAD_MULTIPLE) GTEST_SKIP() << "the library is not thread-safe";
  // One parent for each thread: MPI does not let two threads run collective calls on the same
  // communicator at once.
  MPI_Comm parents[2];
  MPI_Comm_dup(MPI_COMM_WORLD, &parents[0]);
  MPI_Comm_dup(MPI_COMM_WORLD, &parents[1]);
  constexpr int rounds = 50;
  std::vector<MPI_Comm> made[2];
  int wrong[2] = {0, 0};
  // Each thread writes to its own elements of `made` and `wrong`, so these need no lock. Failures
  // are counted here and checked after the join.
  auto build = [&](int t) {
    const int n = size_of(parents[t]), me = rank_in(parents[t]);
    for (int r = 0; r < rounds; ++r) {
      MPI_Comm c;
      if (MPI_Comm_dup(parents[t], &c) != MPI_SUCCESS) {
        ++wrong[t];
        return;
      }
      made[t].push_back(c);
      // Thread 0 sends 1003 in round 3 and thread 1 sends 2003. Neighbours and tag are equal in
      // both threads, so a message that strayed to the other communicator would show as a wrong
      // value.
      const int out = 1000 * (t + 1) + r;
      int in = -1;
      MPI_Sendrecv(&out, 1, MPI_INT, (me + 1) % n, 9, &in, 1, MPI_INT, (me + n - 1) % n, 9, c,
                   MPI_STATUS_IGNORE);
      wrong[t] += in != out;
    }
  };
  std::thread a(build, 0), b(build, 1);
  // Both threads use locals of this test by reference, so they must end before the results are
  // read.
  a.join();
  b.join();
  EXPECT_EQ(wrong[0] + wrong[1], 0);
  // MPI_Comm_free is collective. All tasks walk the lists in the same order, the first thread's
  // and then the second's, so the calls match up.
  for (auto& list : made)
    for (MPI_Comm& c : list) MPI_Comm_free(&c);
  MPI_Comm_free(&parents[0]);
  MPI_Comm_free(&parents[1]);
}

// What a constructor returns when no context id is left. The test can compare it with return codes
// because it first switches the world to MPI_ERRORS_RETURN.
constexpr int no_context_id = 160;

TEST(ContextIds, RunningOutIsReportedOnEveryTaskAndFreeingRecovers) {
  // Under the default handler the first failure would end the job. The fatal handler is put back
  // at the end, because the world is shared with the other tests of the process.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  std::vector<MPI_Comm> made;
  MPI_Comm c;
  int rc;
  while ((rc = MPI_Comm_dup(MPI_COMM_WORLD, &c)) == MPI_SUCCESS) made.push_back(c);
  EXPECT_EQ(rc, no_context_id);
  EXPECT_EQ(c, MPI_COMM_NULL);
  // Every construction over the world fails alike and leaves nothing behind.
  EXPECT_EQ(MPI_Comm_split(MPI_COMM_WORLD, 0, 0, &c), no_context_id);
  EXPECT_EQ(c, MPI_COMM_NULL);
  MPI_File file;
  EXPECT_EQ(MPI_File_open(MPI_COMM_WORLD, "/tmp/tavo-no-context", MPI_MODE_RDWR | MPI_MODE_CREATE,
                          MPI_INFO_NULL, &file),
            no_context_id);
  EXPECT_EQ(file, MPI_FILE_NULL);
  // The loop ended on a failure in each task, but the tasks must also have failed in the same
  // round. Equal minimum and maximum counts show that, and the reductions show that the world
  // still works with no id left.
  int count = int(made.size()), least, most;
  MPI_Allreduce(&count, &least, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&count, &most, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  EXPECT_EQ(least, most);
  // The freed ids must be usable again, which the duplicate and its ring traffic then confirm.
  for (MPI_Comm& m : made) MPI_Comm_free(&m);
  ASSERT_EQ(MPI_Comm_dup(MPI_COMM_WORLD, &c), MPI_SUCCESS);
  expect_ring_traffic(c);
  MPI_Comm_free(&c);
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

// The start-up keys are known in a job: a size hint is kept parsed, an unknown key is dropped.
TEST(Info, TheStartUpKeysParseTheirValues) {
  MPI_Info info;
  ASSERT_EQ(MPI_Info_create(&info), MPI_SUCCESS);
  ASSERT_EQ(MPI_Info_set(info, "ORVEK_io_buffer_size", " 2K "), MPI_SUCCESS);
  // Setting an unknown key succeeds, yet the key is not stored, so the count below is 1 and not 2.
  ASSERT_EQ(MPI_Info_set(info, "no_such_hint", "1"), MPI_SUCCESS);
  int keys = -1, flag = 0;
  MPI_Info_get_nkeys(info, &keys);
  EXPECT_EQ(keys, 1);
  char value[MPI_MAX_INFO_VAL] = {};
  // The length passed leaves one byte of the buffer for the terminating null.
  ASSERT_EQ(MPI_Info_get(info, "ORVEK_io_buffer_size", MPI_MAX_INFO_VAL - 1, value, &flag),
            MPI_SUCCESS);
  EXPECT_EQ(flag, 1);
  // The value is read back in its parsed form: the blanks are gone and 2K has become 2 * 1024.
  EXPECT_STREQ(value, "2048");
  MPI_Info_free(&info);
}

// A tool that traces gives the thread one record per request. The array calls leave each
// request's kind and context; the communicator and attribute calls leave the same context.
TEST(Trace, ArrayAndCommunicatorCallsFillTheRecords) {
  trace_rec_t records[4];
  // Filling with 0xff makes every `context_id` -1, so a record that no call filled fails the check
  // for a context of at least 0.
  std::memset(records, 0xff, sizeof records);
  MPI_Comm comm;
  MPI_Comm_dup(MPI_COMM_WORLD, &comm);
  // Attached after the duplicate above, so that call leaves nothing in the records.
  TraceTool tool(records);

  const int n = size_of(comm), me = rank_in(comm);
  int out[2] = {me, me}, in[2] = {-1, -1};
  MPI_Request requests[4];
  // Requests 0 and 1 receive, 2 and 3 send, and the record at the same index describes each.
  // Separate tags keep the two directions apart when both neighbours are the same task, as in a
  // job of two.
  MPI_Irecv(&in[0], 1, MPI_INT, (me + n - 1) % n, 1, comm, &requests[0]);
  MPI_Irecv(&in[1], 1, MPI_INT, (me + 1) % n, 2, comm, &requests[1]);
  MPI_Isend(&out[0], 1, MPI_INT, (me + 1) % n, 1, comm, &requests[2]);
  MPI_Isend(&out[1], 1, MPI_INT, (me + n - 1) % n, 2, comm, &requests[3]);
  MPI_Status statuses[4];
  ASSERT_EQ(MPI_Waitall(4, requests, statuses), MPI_SUCCESS);
  // Copied at once, because the calls that follow write to `records[0]` again.
  const trace_rec_t after_wait[4] = {records[0], records[1], records[2], records[3]};

  records[0].context_id = -1;
  int flag = 0;
  void* value = nullptr;
  MPI_Comm_get_attr(comm, MPI_TAG_UB, &value, &flag);
  const std::int32_t attribute_context = records[0].context_id;
  // Cleared before each call, so the context left by the previous call cannot pass for this one's.
  records[0].context_id = -1;
  int rank = -1;
  MPI_Comm_rank(comm, &rank);
  const std::int32_t rank_context = records[0].context_id;
  MPI_Comm made;
  MPI_Comm_dup(comm, &made);
  const trace_rec_t after_dup = records[0];

  // Tracing stops before the checks and frees, after all wanted records have been copied.
  tool.off();

  EXPECT_EQ(in[0], (me + n - 1) % n);
  EXPECT_EQ(in[1], (me + 1) % n);
  EXPECT_EQ(after_wait[0].kind, after_wait[1].kind);
  EXPECT_EQ(after_wait[2].kind, after_wait[3].kind);
  // A receive and a send must be told apart by their kind.
  EXPECT_NE(after_wait[0].kind, after_wait[2].kind);
  const std::int32_t context = after_wait[0].context_id;
  EXPECT_GE(context, 0);
  for (const trace_rec_t& r : after_wait) EXPECT_EQ(r.context_id, context);
  EXPECT_EQ(attribute_context, context);
  EXPECT_EQ(rank_context, context);
  EXPECT_EQ(after_dup.context_id, context);
  EXPECT_GE(after_dup.kind, 0);
  // For a constructor `kind` is no request kind but the new communicator's context, which must
  // differ from the parent's.
  EXPECT_NE(after_dup.kind, context);
  EXPECT_GT(after_dup.sequence, 0x80000000u) << "the negated sequence word of the parent";
  MPI_Comm_free(&made);
  MPI_Comm_free(&comm);
}

// The topology calls leave the context of the communicator they are given; the constructors and
// the sub-grid call leave the new communicator's too, and the parent's negated sequence word.
TEST(Trace, TopologyCallsFillTheRecord) {
  const int n = size_of(MPI_COMM_WORLD), me = rank_in(MPI_COMM_WORLD);
  int dims[2] = {0, 0}, periods[2] = {1, 0};
  MPI_Dims_create(n, 2, dims);
  std::vector<int> index, edges;  // a ring
  for (int i = 0; i < n; ++i) {
    edges.push_back((i + n - 1) % n);
    edges.push_back((i + 1) % n);
    index.push_back(int(edges.size()));
  }
  trace_rec_t record;
  TraceTool tool(&record);
  // Uses the trace itself to learn a communicator's context, since MPI_Comm_rank leaves it in the
  // record. It therefore works only while the tool is on, and it overwrites the record's context
  // each time.
  auto context_of = [&](MPI_Comm comm) {
    record.context_id = -1;
    int r;
    MPI_Comm_rank(comm, &r);
    return record.context_id;
  };
  const std::int32_t world = context_of(MPI_COMM_WORLD);

  struct Made {
    const char* call;
    trace_rec_t record;
    MPI_Comm comm;
    std::int32_t parent;
  };
  std::vector<Made> made;
  // The order matters: asking for the parent's context writes to the record, so the record is
  // wiped again before the constructor runs, and it is copied before another call can touch it.
  auto making = [&](const char* call, MPI_Comm parent, auto&& make) {
    std::memset(&record, 0xff, sizeof record);
    MPI_Comm comm = MPI_COMM_NULL;
    const std::int32_t parent_context = context_of(parent);
    std::memset(&record, 0xff, sizeof record);
    EXPECT_EQ(make(&comm), MPI_SUCCESS) << call;
    made.push_back({call, record, comm, parent_context});
    return comm;
  };
  const MPI_Comm cart = making("MPI_Cart_create", MPI_COMM_WORLD, [&](MPI_Comm* c) {
    return MPI_Cart_create(MPI_COMM_WORLD, 2, dims, periods, 0, c);
  });
  // Drops the first dimension of the grid and keeps the second.
  const int keep[2] = {0, 1};
  const MPI_Comm sub =
      making("MPI_Cart_sub", cart, [&](MPI_Comm* c) { return MPI_Cart_sub(cart, keep, c); });
  const MPI_Comm graph = making("MPI_Graph_create", MPI_COMM_WORLD, [&](MPI_Comm* c) {
    return MPI_Graph_create(MPI_COMM_WORLD, n, index.data(), edges.data(), 0, c);
  });

  // Two halves of 64 entries: MPI_Graph_get fills the first with the index and the second with the
  // edges, and the limits of 64 passed to it keep each inside its half.
  int a = 0, b = 0, c = 0, out[2 * 64] = {};
  const int coords[2] = {0, 0};
  const struct {
    const char* call;
    MPI_Comm comm;
    std::function<int()> run;
  } queries[] = {
      {"MPI_Topo_test", cart, [&] { return MPI_Topo_test(cart, &a); }},
      {"MPI_Cartdim_get", cart, [&] { return MPI_Cartdim_get(cart, &a); }},
      {"MPI_Cart_get", cart, [&] { return MPI_Cart_get(cart, 2, out, out + 2, out + 4); }},
      {"MPI_Cart_rank", cart, [&] { return MPI_Cart_rank(cart, coords, &a); }},
      {"MPI_Cart_coords", cart, [&] { return MPI_Cart_coords(cart, me, 2, out); }},
      {"MPI_Cart_shift", cart, [&] { return MPI_Cart_shift(cart, 0, 1, &a, &b); }},
      {"MPI_Cart_map", MPI_COMM_WORLD,
       [&] { return MPI_Cart_map(MPI_COMM_WORLD, 2, dims, periods, &a); }},
      {"MPI_Graphdims_get", graph, [&] { return MPI_Graphdims_get(graph, &a, &b); }},
      {"MPI_Graph_get", graph, [&] { return MPI_Graph_get(graph, 64, 64, out, out + 64); }},
      {"MPI_Graph_neighbors_count", graph,
       [&] { return MPI_Graph_neighbors_count(graph, me, &c); }},
      {"MPI_Graph_neighbors", graph, [&] { return MPI_Graph_neighbors(graph, me, 64, out); }},
      {"MPI_Graph_map", MPI_COMM_WORLD,
       [&] { return MPI_Graph_map(MPI_COMM_WORLD, n, index.data(), edges.data(), &a); }},
  };
  for (const auto& q : queries) {
    // Asked for before the reset below, because the question itself leaves the right answer in the
    // record and would hide a query that wrote nothing.
    const std::int32_t want = context_of(q.comm);
    record.context_id = -1;
    EXPECT_EQ(q.run(), MPI_SUCCESS) << q.call;
    EXPECT_EQ(record.context_id, want) << q.call;
  }
  // Must come before `tool.off()`, as `context_of` reads its answer from the trace.
  std::vector<std::int32_t> made_contexts;
  for (const Made& m : made) made_contexts.push_back(context_of(m.comm));

  tool.off();

  // `made` is in order of construction: grid, sub-grid, graph. The first was built from the world
  // and the second from the grid.
  EXPECT_NE(made[0].parent, made[1].parent) << "the sub-grid's parent is the grid";
  for (std::size_t k = 0; k < made.size(); ++k) {
    const Made& m = made[k];
    EXPECT_EQ(m.record.context_id, m.parent) << m.call;
    EXPECT_EQ(m.record.kind, made_contexts[k]) << m.call;
    EXPECT_NE(m.record.kind, world) << m.call;
    EXPECT_GT(m.record.sequence, 0x80000000u) << m.call << ": the parent's negated sequence word";
  }
  for (MPI_Comm comm : {sub, cart, graph}) {
    MPI_Comm doomed = comm;
    MPI_Comm_free(&doomed);
  }
}

}  // namespace
