// A seeded random exchange among all tasks: every send mode, blocking and not, wildcard
// receives, lengths around the transport's limits and derived datatypes, sent from several
// threads unless the library runs single-threaded. Every task draws the same plan, posts all its
// receives, and checks what arrived against the plan.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "mpi.h"

namespace {

enum class Mode { send, ssend, bsend, rsend, isend, issend, ibsend, irsend, modes };
enum class Layout { ints, every_other, pairs, layouts };
enum class Match { exact, any_source, any_tag, matches };

struct Message {
  int from, to, tag;  // tags are unique for each receiver, so an any-source receive meets one
  int count;          // items of the layout
  Mode mode;
  Layout layout;
  Match match;
};

// Item counts around the eager and copy-send limits, and one far past every limit.
constexpr int counts[] = {0,    1,    2,    7,    8,     9,     1023, 1024,
                          1025, 2047, 2048, 2049, 16383, 16384, 70000};

std::vector<Message> plan(unsigned seed, int tasks, int per_task) {
  std::mt19937 rng(seed);
  std::vector<Message> m;
  std::vector<int> next_tag(std::size_t(tasks), 0);
  for (int k = 0; k < per_task * tasks; ++k) {
    Message x;
    x.from = int(rng() % unsigned(tasks));
    x.to = int(rng() % unsigned(tasks));
    x.tag = next_tag[std::size_t(x.to)]++;
    x.count = counts[rng() % std::size(counts)];
    x.mode = Mode(rng() % unsigned(Mode::modes));
    x.layout = Layout(rng() % unsigned(Layout::layouts));
    x.match = Match(rng() % unsigned(Match::matches));
    m.push_back(x);
  }
  return m;
}

// Ints the layout's items span, and the ones that carry data.
int span_ints(Layout l, int count) {
  return l == Layout::every_other ? 2 * count : count * (l == Layout::pairs ? 2 : 1);
}
bool carries(Layout l, int i) { return l != Layout::every_other || i % 2 == 0; }
int value(const Message& x, int i) { return (x.from * 7919 + x.tag * 131 + i) ^ 0x5a5a; }

struct Types {
  MPI_Datatype of[int(Layout::layouts)];
  Types() {
    of[int(Layout::ints)] = MPI_INT;
    MPI_Type_create_resized(MPI_INT, 0, 2 * sizeof(int), &of[int(Layout::every_other)]);
    MPI_Type_commit(&of[int(Layout::every_other)]);
    of[int(Layout::pairs)] = MPI_2INT;
  }
  ~Types() { MPI_Type_free(&of[int(Layout::every_other)]); }
};

bool single_threaded() {
  const char* s = std::getenv("MP_SINGLE_THREAD");
  return s != nullptr && (std::strcmp(s, "YES") == 0 || std::strcmp(s, "yes") == 0);
}

int send(const Message& x, const int* buf, MPI_Datatype type, std::vector<MPI_Request>& pending) {
  MPI_Request r = MPI_REQUEST_NULL;
  int rc = MPI_SUCCESS;
  switch (x.mode) {
    case Mode::send: rc = MPI_Send(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD); break;
    case Mode::ssend: rc = MPI_Ssend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD); break;
    case Mode::bsend: rc = MPI_Bsend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD); break;
    case Mode::rsend: rc = MPI_Rsend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD); break;
    case Mode::isend: rc = MPI_Isend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD, &r); break;
    case Mode::issend: rc = MPI_Issend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD, &r); break;
    case Mode::ibsend: rc = MPI_Ibsend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD, &r); break;
    case Mode::irsend: rc = MPI_Irsend(buf, x.count, type, x.to, x.tag, MPI_COMM_WORLD, &r); break;
    case Mode::modes: break;
  }
  if (r != MPI_REQUEST_NULL) pending.push_back(r);
  return rc;
}

class RandomExchange : public testing::TestWithParam<unsigned> {};

TEST_P(RandomExchange, ArrivesCompleteAndInOrder) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  const Types types;
  const std::vector<Message> all = plan(GetParam(), n, 24);

  // Receives first, in plan order: an any-tag receive then meets the next message of its source.
  std::vector<const Message*> mine;
  for (const Message& x : all)
    if (x.to == me) mine.push_back(&x);
  std::vector<std::vector<int>> in(mine.size());
  std::vector<MPI_Request> receives(mine.size());
  for (std::size_t k = 0; k < mine.size(); ++k) {
    const Message& x = *mine[k];
    in[k].assign(std::size_t(std::max(1, span_ints(x.layout, x.count))), -1);
    const int source = x.match == Match::any_source ? MPI_ANY_SOURCE : x.from;
    const int tag = x.match == Match::any_tag ? MPI_ANY_TAG : x.tag;
    ASSERT_EQ(MPI_Irecv(in[k].data(), x.count, types.of[int(x.layout)], source, tag, MPI_COMM_WORLD,
                        &receives[k]),
              MPI_SUCCESS);
  }

  // The data of every message this task sends, and room for the buffered ones.
  std::vector<const Message*> out;
  std::int64_t buffered = 0;
  for (const Message& x : all)
    if (x.from == me) {
      out.push_back(&x);
      if (x.mode == Mode::bsend || x.mode == Mode::ibsend) {
        int bytes = 0;
        MPI_Pack_size(x.count, types.of[int(x.layout)], MPI_COMM_WORLD, &bytes);
        buffered += bytes + MPI_BSEND_OVERHEAD;
      }
    }
  std::vector<std::vector<int>> data(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    const Message& x = *out[k];
    data[k].resize(std::size_t(std::max(1, span_ints(x.layout, x.count))));
    for (std::size_t i = 0; i < data[k].size(); ++i) data[k][i] = value(x, int(i));
  }
  std::vector<char> attached(std::size_t(buffered) + 64);
  MPI_Buffer_attach(attached.data(), int(attached.size()));
  MPI_Barrier(MPI_COMM_WORLD);  // every receive is posted: ready sends may go

  // Each sending thread owns whole destinations, so a pair's messages leave in plan order.
  const int threads = single_threaded() ? 1 : 3;
  std::vector<std::vector<MPI_Request>> pending(static_cast<std::size_t>(threads));
  std::vector<int> failures(static_cast<std::size_t>(threads), 0);
  auto sender = [&](int t) {
    for (std::size_t k = 0; k < out.size(); ++k)
      if (out[k]->to % threads == t && send(*out[k], data[k].data(), types.of[int(out[k]->layout)],
                                            pending[std::size_t(t)]) != MPI_SUCCESS)
        ++failures[std::size_t(t)];
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(sender, t);
  sender(0);
  for (std::thread& h : helpers) h.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[std::size_t(t)], 0) << "thread " << t;

  std::vector<MPI_Status> statuses(mine.size());
  ASSERT_EQ(MPI_Waitall(int(receives.size()), receives.data(), statuses.data()), MPI_SUCCESS);
  for (auto& p : pending)
    ASSERT_EQ(MPI_Waitall(int(p.size()), p.data(), MPI_STATUSES_IGNORE), MPI_SUCCESS);

  for (std::size_t k = 0; k < mine.size(); ++k) {
    const Message& x = *mine[k];
    SCOPED_TRACE(testing::Message()
                 << "from " << x.from << " tag " << x.tag << " count " << x.count << " mode "
                 << int(x.mode) << " layout " << int(x.layout) << " match " << int(x.match));
    EXPECT_EQ(statuses[k].MPI_SOURCE, x.from);
    EXPECT_EQ(statuses[k].MPI_TAG, x.tag);
    int count = -1;
    MPI_Get_count(&statuses[k], types.of[int(x.layout)], &count);
    EXPECT_EQ(count, x.count);
    int wrong = 0;
    for (int i = 0; i < span_ints(x.layout, x.count); ++i) {
      const int want = carries(x.layout, i) ? value(x, i) : -1;
      if (in[k][std::size_t(i)] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
  void* address;
  int size;
  MPI_Buffer_detach(&address, &size);
  MPI_Barrier(MPI_COMM_WORLD);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomExchange, testing::Values(1u, 2u, 3u));

}  // namespace
