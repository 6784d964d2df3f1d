// Point-to-point messages in every send mode, with wildcard receives and derived datatypes.
//
// The round's plan is the same on every task. Each task posts all the receives the plan gives it,
// in plan order, before anyone sends; the barrier after that lets ready sends find their receive.
// Tags are unique for each receiver, so a receive from any source meets exactly one message, and
// since every sender sends in plan order, a receive of any tag from one source meets the message
// the plan gives it: messages from one source do not overtake each other.
#include <algorithm>
#include <memory>

#include "tests/soak/soak.h"

namespace soak {
namespace {

// The order must match mode_names, which is indexed by the mode. The last enumerator of each of
// these enums is its count, the bound for the draw, and is never drawn.
enum class Mode { send, ssend, bsend, rsend, isend, issend, ibsend, irsend, modes };
enum class Match { exact, any_source, any_tag, any_both, matches };
enum class Completion { wait_all, wait_any, test_some, wait_each_backwards, completions };

constexpr const char* mode_names[] = {"MPI_Send",  "MPI_Ssend",  "MPI_Bsend",  "MPI_Rsend",
                                      "MPI_Isend", "MPI_Issend", "MPI_Ibsend", "MPI_Irsend"};

// Scales the round's total, not one task's share: with 4 tasks up to 96 messages are drawn, and
// chance may send more than 24 of them to one task.
constexpr int most_messages_per_task = 24;
constexpr std::size_t most_bytes = std::size_t(4) << 20;
// Buffered sends copy into the buffer attached at start-up, of which each thread's rounds may
// fill 1 MiB.
constexpr std::size_t most_buffered_bytes = 64 * 1024;
constexpr std::size_t most_buffered_per_round = std::size_t(1) << 20;

// One planned message. The layout points into the shared table, so a plan must not outlive
// free_layouts; the key lets the receiver rebuild the payload by itself.
struct Message {
  int from, to, tag, count;
  const Layout* layout;
  Mode mode;
  Match match;
  std::uint64_t key;
};

std::vector<Message> draw_plan(Round& round) {
  std::vector<Message> plan;
  // Gives out tags 0, 1, 2 and so on for each receiver, and so ends up as the number of messages
  // each one gets, which the last loop reads.
  std::vector<int> next_tag(std::size_t(round.size), 0);
  std::vector<std::size_t> buffered_bytes(std::size_t(round.size), 0);
  const int messages = round.draws.below(most_messages_per_task * round.size + 1);
  for (int k = 0; k < messages; ++k) {
    Message m;
    // Sender and receiver may be the same task. Even a blocking synchronous send to oneself can
    // finish, because its receive is already posted.
    m.from = round.draws.below(round.size);
    m.to = round.draws.below(round.size);
    m.tag = next_tag[std::size_t(m.to)]++;
    m.layout = &layouts()[std::size_t(round.draws.below(int(layouts().size())))];
    m.count = draw_count(round.draws, *m.layout, most_bytes);
    m.mode = Mode(round.draws.below(int(Mode::modes)));
    const std::size_t bytes = std::size_t(m.count) * std::size_t(m.layout->size);
    std::size_t& buffered = buffered_bytes[std::size_t(m.from)];
    // A buffered send that would not fit turns into MPI_Isend instead of failing for want of
    // buffer space. With 1000000 bytes already counted, 65536 more would pass 1048576, so that
    // message changes mode. No draw depends on the rank, so all tasks change the same ones.
    if (m.mode == Mode::bsend || m.mode == Mode::ibsend) {
      if (bytes > most_buffered_bytes || buffered + bytes > most_buffered_per_round)
        m.mode = Mode::isend;
      else
        buffered += bytes + MPI_BSEND_OVERHEAD;
    }
    m.match = Match(round.draws.below(int(Match::matches)));
    m.key = key_of(round.key, std::uint64_t(k));
    plan.push_back(m);
  }
  // A receive of any source and any tag meets whatever comes first: allow it only where the
  // receiver gets no other message this round.
  for (Message& m : plan)
    if (m.match == Match::any_both && next_tag[std::size_t(m.to)] > 1) m.match = Match::any_tag;
  return plan;
}

std::size_t span_of(const Message& m) {
  return std::size_t(m.count) * std::size_t(m.layout->extent);
}

// For the non-blocking modes the data must stay alive and unchanged until the caller has waited on
// the request added to sends.
void send(Round& round, const Message& m, const std::byte* data, std::vector<MPI_Request>& sends) {
  MPI_Request r = MPI_REQUEST_NULL;
  const MPI_Datatype t = m.layout->type;
  int rc = MPI_SUCCESS;
  switch (m.mode) {
    case Mode::send: rc = MPI_Send(data, m.count, t, m.to, m.tag, round.comm); break;
    case Mode::ssend: rc = MPI_Ssend(data, m.count, t, m.to, m.tag, round.comm); break;
    case Mode::bsend: rc = MPI_Bsend(data, m.count, t, m.to, m.tag, round.comm); break;
    case Mode::rsend: rc = MPI_Rsend(data, m.count, t, m.to, m.tag, round.comm); break;
    case Mode::isend: rc = MPI_Isend(data, m.count, t, m.to, m.tag, round.comm, &r); break;
    case Mode::issend: rc = MPI_Issend(data, m.count, t, m.to, m.tag, round.comm, &r); break;
    case Mode::ibsend: rc = MPI_Ibsend(data, m.count, t, m.to, m.tag, round.comm, &r); break;
    case Mode::irsend: rc = MPI_Irsend(data, m.count, t, m.to, m.tag, round.comm, &r); break;
    case Mode::modes: break;
  }
  check_call(round, mode_names[int(m.mode)], rc);
  // The four blocking modes leave the request null, so only the non-blocking ones are collected.
  if (r != MPI_REQUEST_NULL) sends.push_back(r);
}

// Finishes all requests in the drawn way. Whatever order they complete in, statuses[i] ends up
// belonging to requests[i], so statuses must be at least as long as requests.
void complete(Round& round, std::vector<MPI_Request>& requests, std::vector<MPI_Status>& statuses,
              Completion how) {
  const int n = int(requests.size());
  switch (how) {
    case Completion::wait_all:
      check_call(round, "MPI_Waitall", MPI_Waitall(n, requests.data(), statuses.data()));
      return;
    case Completion::wait_any:
      // A finished request becomes MPI_REQUEST_NULL in place and is passed over by later calls, so
      // n stays fixed and only the number left goes down.
      for (int left = n; left > 0; --left) {
        int index = MPI_UNDEFINED;
        MPI_Status s;
        check_call(round, "MPI_Waitany", MPI_Waitany(n, requests.data(), &index, &s));
        expect(index != MPI_UNDEFINED, round, "MPI_Waitany found nothing while requests remain");
        statuses[std::size_t(index)] = s;
      }
      return;
    case Completion::test_some: {
      std::vector<int> indices(std::size_t(n) + 1);
      std::vector<MPI_Status> some(std::size_t(n) + 1);
      // Polls until all are done; a call may complete none. With indices {4, 1}, some[0] goes to
      // statuses[4] and some[1] to statuses[1].
      for (int left = n; left > 0;) {
        int done = 0;
        check_call(round, "MPI_Testsome",
                   MPI_Testsome(n, requests.data(), &done, indices.data(), some.data()));
        expect(done != MPI_UNDEFINED, round, "MPI_Testsome found no active request");
        for (int i = 0; i < done; ++i)
          statuses[std::size_t(indices[std::size_t(i)])] = some[std::size_t(i)];
        left -= done;
      }
      return;
    }
    // Waits for the latest posted receive first, so earlier ones have to complete while the task
    // waits on another.
    case Completion::wait_each_backwards:
      for (int i = n - 1; i >= 0; --i)
        check_call(round, "MPI_Wait",
                   MPI_Wait(&requests[std::size_t(i)], &statuses[std::size_t(i)]));
      return;
    case Completion::completions: return;
  }
}

}  // namespace

void exchange_messages(Round& round) {
  round.part = "messages";
  const std::vector<Message> plan = draw_plan(round);
  // Drawn on every task, even one that receives nothing, so that the later parts of the round
  // still draw alike.
  const auto how = Completion(round.draws.below(int(Completion::completions)));

  // Entry i of mine, arrivals, receives and statuses belongs to the same message. Each arrival
  // buffer is its own allocation, so its address holds while the vector grows and MPI still writes
  // to it.
  std::vector<const Message*> mine;
  std::vector<std::unique_ptr<std::byte[]>> arrivals;
  std::vector<MPI_Request> receives;
  for (const Message& m : plan) {
    if (m.to != round.rank) continue;
    // The extra byte is a guard behind the last item: three items of 'every other int' get 24 + 1
    // bytes. It also gives an empty message a byte to check.
    arrivals.emplace_back(new std::byte[span_of(m) + 1]);
    std::fill_n(arrivals.back().get(), span_of(m) + 1, untouched);
    const int source =
        m.match == Match::any_source || m.match == Match::any_both ? MPI_ANY_SOURCE : m.from;
    const int tag = m.match == Match::any_tag || m.match == Match::any_both ? MPI_ANY_TAG : m.tag;
    receives.push_back(MPI_REQUEST_NULL);
    check_call(round, "MPI_Irecv",
               MPI_Irecv(arrivals.back().get(), m.count, m.layout->type, source, tag, round.comm,
                         &receives.back()));
    mine.push_back(&m);
  }
  check_call(round, "MPI_Barrier", MPI_Barrier(round.comm));

  std::vector<MPI_Request> sends;
  std::vector<std::unique_ptr<std::byte[]>> outgoing;
  // Blocking sends run before this task waits for its own receives. That cannot deadlock, since
  // every receive was posted before the barrier.
  for (const Message& m : plan) {
    if (m.from != round.rank) continue;
    outgoing.emplace_back(new std::byte[span_of(m)]);
    // The gaps are seeded too, so a transfer that wrongly carries them overwrites the untouched
    // pattern at the receiver.
    fill_seeded({outgoing.back().get(), span_of(m)}, m.key);
    send(round, m, outgoing.back().get(), sends);
  }

  std::vector<MPI_Status> statuses(receives.size());
  complete(round, receives, statuses, how);
  // The outgoing buffers may be freed only after this wait.
  check_call(round, "MPI_Waitall",
             MPI_Waitall(int(sends.size()), sends.data(), MPI_STATUSES_IGNORE));

  for (std::size_t i = 0; i < mine.size(); ++i) {
    const Message& m = *mine[i];
    const std::string what = std::string(mode_names[int(m.mode)]) + " of " +
                             std::to_string(m.count) + " '" + m.layout->name + "' from " +
                             std::to_string(m.from) + " tag " + std::to_string(m.tag);
    // Even a wildcard receive must report the actual source and tag, which shows that it met the
    // planned message.
    expect(statuses[i].MPI_SOURCE == m.from && statuses[i].MPI_TAG == m.tag, round,
           what + ": the status says source " + std::to_string(statuses[i].MPI_SOURCE) + " tag " +
               std::to_string(statuses[i].MPI_TAG));
    int count = -1;
    MPI_Get_count(&statuses[i], m.layout->type, &count);
    expect(count == m.count, round, what + ": the status counts " + std::to_string(count));
    std::vector<std::byte> sent(span_of(m));
    fill_seeded(sent, m.key);
    std::vector<std::byte> want = expected_items(*m.layout, m.count, sent);
    // Matches the guard byte, so a write just past the last item fails the comparison.
    want.push_back(untouched);
    expect_bytes(round, what, {arrivals[i].get(), span_of(m) + 1}, want);
  }
}

}  // namespace soak
