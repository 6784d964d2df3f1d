// The TCP link between nodes. A task listens on its node's address only, and only when the job
// spans nodes or does without shared memory. A pair of tasks shares one connection, which carries
// the streams of both directions, so that a message and the answer to it travel on one socket and
// the answer carries the kernel's acknowledgement. Whichever of the two sends first dials the
// other. Both ends prove that they know the job's secret before either reads a stream byte:
//
//   b -> a  Challenge {nonce_b}
//   a -> b  Hello     {a, b, nonce_a, HMAC(secret, "hello", nonce_b, nonce_a, a, b)}
//   b -> a  Welcome   {verdict, HMAC(secret, "welcome" or "refusal", nonce_a, nonce_b, b, a)}
//
// When both dial at once, the connection that the lower task dialed is kept: the higher task
// takes it and closes its own dial, and the lower one refuses the higher one's dial, whose dialer
// then waits for the other connection to come in. Nothing is on a stream before its handshake
// ends, so no byte is lost with a dial that is given up.
//
// A connection that sends anything else, or nothing for a while, is closed without a word. All
// sockets are non-blocking; handshakes advance in the progress pass under the dispatch lock. A
// peer's staging buffer and connection phase change under its send lock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/roq/job.h"
#include "platform/vorn/sha256.h"
#include "platform/vorn/transport.h"

namespace vorn {
namespace {

constexpr std::uint32_t greeting_magic = 0x564f524e;  // the same on every message of a handshake
// The padding behind data sent from the caller's buffer.
constexpr std::byte zeros[message_align] = {};
constexpr std::uint64_t handshake_timeout_ns = 10'000'000'000ull;
constexpr int backlog = 128;
constexpr int events_per_wait = 64;
constexpr int bye_wait_ms = 2000;
constexpr unsigned epoll_every = 16;

struct Challenge {
  std::uint32_t magic;
  std::uint32_t reserved;
  std::byte nonce[nonce_bytes];
};
static_assert(sizeof(Challenge) == greeting_bytes && offsetof(Challenge, nonce) == 8);

struct Hello {
  std::uint32_t magic;
  std::int32_t from;
  std::int32_t to;
  std::uint32_t reserved;
  std::byte nonce[nonce_bytes];
  std::byte proof[digest_bytes];
};
static_assert(sizeof(Hello) == hello_bytes && offsetof(Hello, nonce) == 16 &&
              offsetof(Hello, proof) == 48);

// Whether the listener keeps the dialed connection for the pair or keeps its own dial instead.
enum class Verdict : std::uint32_t { keep = 1, refuse = 2 };

struct Welcome {
  std::uint32_t magic;
  Verdict verdict;
  std::byte proof[digest_bytes];
};
static_assert(sizeof(Welcome) == greeting_bytes && offsetof(Welcome, proof) == 8);

// A listening address as the tasks exchange it.
struct WireAddress {
  std::uint32_t ip;    // network order
  std::uint16_t port;  // network order
  std::uint16_t reserved;
};
static_assert(sizeof(WireAddress) == 8);

// What an epoll event refers to.
enum class Watch : std::uint32_t { listener, pending, dial, stream };
std::uint64_t watch_key(Watch w, std::uint32_t id) { return std::uint64_t(w) << 32 | id; }

std::uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1'000'000'000 + std::uint64_t(ts.tv_nsec);
}

void fill_random(std::byte* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got <= 0) continue;
    out += got;
    n -= std::size_t(got);
  }
}

template <class T>
std::span<const std::byte> bytes_of(const T& v) {
  return {reinterpret_cast<const std::byte*>(&v), sizeof v};
}

Digest prove(const char* label, const std::byte* first, const std::byte* second, std::int32_t a,
             std::int32_t b) {
  const std::span<const std::byte> parts[] = {
      {reinterpret_cast<const std::byte*>(label), std::strlen(label)},
      {first, nonce_bytes},
      {second, nonce_bytes},
      bytes_of(a),
      bytes_of(b)};
  const auto secret = roq::secret();
  return hmac_sha256(std::span<const std::byte>(secret.data(), secret.size()), parts);
}

// Whether a stream to `ip` (network order) stays on this host: a loopback address, or our own.
bool same_host(const Transport& t, std::uint32_t ip) {
  return (ntohl(ip) >> 24) == 127 ||
         ip == std::bit_cast<WireAddress>(t.addresses[std::size_t(t.task)]).ip;
}

// `peer_ip` is the other end's address, in network order.
void set_options(const Transport& t, int fd, std::uint32_t peer_ip) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A stream that stays on this host crosses no network to be fair to. A control that paces by
  // its estimate of the path's bandwidth and delay holds in flight about what a few microseconds
  // of delay carry, and so keeps a stream of back-to-back large messages (puts in one epoch) well
  // below the rate the two ends copy at, where one message at a time never meets the limit. Such
  // a stream is paced by the receiver's window alone; elsewhere the system's choice stands, and
  // where this one is refused the stream keeps it too.
  if (same_host(t, peer_ip)) {
    static constexpr char window_only[] = "reno";
    setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, window_only, sizeof window_only - 1);
  }
}

// Reads into `buffer` until `want` bytes are there. -1: the connection failed or closed.
int read_some(int fd, std::byte* buffer, std::size_t* have, std::size_t want) {
  while (*have < want) {
    const ssize_t n = recv(fd, buffer + *have, want - *have, 0);
    if (n > 0) {
      *have += std::size_t(n);
    } else if (n == 0) {
      return -1;
    } else {
      if (errno == EINTR) continue;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }
  return 1;
}

// Handshake messages are short; a socket that cannot take one at once is not worth waiting for.
bool write_all(int fd, const void* data, std::size_t n) {
  const std::byte* p = static_cast<const std::byte*>(data);
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k > 0) {
      p += k;
      n -= std::size_t(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{.fd = fd, .events = POLLOUT, .revents = 0};
      if (poll(&pfd, 1, bye_wait_ms) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace {

// Made for every TCP peer when the transport opens, so that both of its sides find it.
TcpState& tcp_of(Peer& peer) { return *peer.tcp; }

// A dial and a refused one count as handshakes: the dispatch thread then looks at the poller
// often, so that the connection that settles them is not kept waiting for a polling interval.
bool handshaking(TcpPhase p) {
  return p == TcpPhase::dialing || p == TcpPhase::challenged || p == TcpPhase::refused;
}

void set_phase(Transport& t, TcpState& s, TcpPhase p) {
  const bool was = handshaking(s.phase), is = handshaking(p);
  if (is && !was) t.handshakes.fetch_add(1, std::memory_order_relaxed);
  if (was && !is) t.handshakes.fetch_sub(1, std::memory_order_relaxed);
  if (s.phase == TcpPhase::refused && p != TcpPhase::refused)
    t.refused.fetch_sub(1, std::memory_order_relaxed);
  if (p == TcpPhase::refused && s.phase != TcpPhase::refused)
    t.refused.fetch_add(1, std::memory_order_relaxed);
  s.phase = p;
}

void close_pending(Transport& t, std::uint32_t slot) {
  PendingConnection& p = *t.pending[slot];
  if (p.fd >= 0) {
    epoll_ctl(t.epoll_fd, EPOLL_CTL_DEL, p.fd, nullptr);
    close(p.fd);
    t.handshakes.fetch_sub(1, std::memory_order_relaxed);
  }
  p.fd = -1;
}

void close_dial(Transport& t, TcpState& s) {
  if (s.dial_fd < 0) return;
  epoll_ctl(t.epoll_fd, EPOLL_CTL_DEL, s.dial_fd, nullptr);
  close(s.dial_fd);
  s.dial_fd = -1;
  t.tcp_peers.fetch_sub(1, std::memory_order_relaxed);
}

// Nothing more goes to the peer: it cannot be reached, it spoke nonsense, or its end closed.
// Whether it said bye first is for its stream to tell.
void stop_sending(Transport& t, Peer& peer) {
  TcpState& s = tcp_of(peer);
  close_dial(t, s);
  set_phase(t, s, TcpPhase::broken);
  s.staged_begin = s.staged_end = 0;
  peer.ended.store(true, std::memory_order_release);
}

// Sends what is staged; call with the send lock held. True when nothing is left.
bool flush_staged(Transport& t, Peer& peer) {
  TcpState& s = tcp_of(peer);
  if (s.phase != TcpPhase::ready) return s.staged_begin == s.staged_end;
  while (s.staged_begin < s.staged_end) {
    const ssize_t n = send(s.fd, s.staging.get() + s.staged_begin, s.staged_end - s.staged_begin,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.staged_begin += std::uint64_t(n);
      t.activity.fetch_add(1, std::memory_order_relaxed);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;
    } else {
      // The descriptor stays for the reading side, which closes it when it sees the end.
      stop_sending(t, peer);
      return true;
    }
  }
  s.staged_begin = s.staged_end = 0;
  return true;
}

// The bytes may be those of a send already complete, whose task may not call again for long:
// the dispatch thread, which may be asleep for a polling interval, sends them meanwhile.
void list_unsent(Transport& t, Peer& peer) {
  TcpState& s = tcp_of(peer);
  if (s.listed_unsent) return;
  {
    std::lock_guard guard(t.unsent_lock);
    s.listed_unsent = true;
    t.unsent.push_back(peer.task);
    t.unsent_count.fetch_add(1, std::memory_order_release);
  }
  wake_dispatch_thread(t);
}

void start_dial(Transport& t, Peer& peer) {
  TcpState& s = tcp_of(peer);
  const WireAddress a = std::bit_cast<WireAddress>(t.addresses[peer.task]);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = a.ip;
  to.sin_port = a.port;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    set_phase(t, s, TcpPhase::broken);
    return;
  }
  set_options(t, fd, a.ip);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    close(fd);
    set_phase(t, s, TcpPhase::broken);
    return;
  }
  s.dial_fd = fd;
  s.greeting_have = 0;
  set_phase(t, s, TcpPhase::dialing);
  t.tcp_peers.fetch_add(1, std::memory_order_relaxed);
  epoll_event ev{.events = EPOLLIN,
                 .data = {.u64 = watch_key(Watch::dial, std::uint32_t(peer.task))}};
  epoll_ctl(t.epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  wake_dispatch_thread(t);  // it steps the handshake while this task computes
}

std::span<std::byte> tcp_space(Peer& peer, std::uint64_t want, bool) {
  Transport& t = *transport;
  TcpState& s = tcp_of(peer);
  if (s.phase == TcpPhase::none) start_dial(t, peer);
  if (s.phase == TcpPhase::broken) {
    // Nothing more can go; the reader side reports the loss, and queued messages are dropped.
    peer.ended.store(true, std::memory_order_release);
    return {};
  }
  if (!s.staging) s.staging = std::make_unique_for_overwrite<std::byte[]>(tcp_staging_bytes);
  s.message_left = want;
  // Staged bytes that wait for the rest of their message go now if the rest cannot join them.
  if (s.staged_end > s.staged_begin && tcp_staging_bytes - s.staged_end < want &&
      !flush_staged(t, peer))
    list_unsent(t, peer);
  if (s.staged_begin == s.staged_end) s.staged_begin = s.staged_end = 0;
  if (s.staged_end + sizeof(Frame) > tcp_staging_bytes && s.staged_begin > 0) {
    std::memmove(s.staging.get(), s.staging.get() + s.staged_begin, s.staged_end - s.staged_begin);
    s.staged_end -= s.staged_begin;
    s.staged_begin = 0;
  }
  return {s.staging.get() + s.staged_end, tcp_staging_bytes - s.staged_end};
}

void tcp_commit(Peer& peer, std::uint64_t bytes, bool) {
  Transport& t = *transport;
  TcpState& s = tcp_of(peer);
  s.staged_end += bytes;
  s.message_left -= std::min(bytes, s.message_left);
  // The writer comes straight back with the rest of the message, into the staging or by
  // tcp_send_direct, which sends what waits here first. A message in two writes waits for the
  // kernel to acknowledge the first before it sends the second, when the second is short.
  if (s.message_left > 0 && s.staged_end < tcp_staging_bytes) return;
  if (!flush_staged(t, peer)) list_unsent(t, peer);
}

// Sends what is staged, the data and the padding behind them (what is left of the message after
// the data) in one system call.
std::int64_t tcp_send_direct(Peer& peer, const std::byte* data, std::uint64_t bytes) {
  Transport& t = *transport;
  TcpState& s = tcp_of(peer);
  if (s.phase != TcpPhase::ready) return not_direct;
  const std::uint64_t held = s.staged_end - s.staged_begin;
  const std::uint64_t padding = s.message_left > bytes ? s.message_left - bytes : 0;
  iovec parts[3];
  int count = 0;
  if (held > 0) parts[count++] = {s.staging.get() + s.staged_begin, held};
  parts[count++] = {const_cast<std::byte*>(data), bytes};
  if (padding > 0 && padding < message_align)
    parts[count++] = {const_cast<std::byte*>(zeros), padding};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = std::size_t(count);
  for (;;) {
    const ssize_t n = sendmsg(s.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      t.activity.fetch_add(1, std::memory_order_relaxed);
      const std::uint64_t of_held = std::min(std::uint64_t(n), held);
      s.staged_begin += of_held;
      if (s.staged_begin == s.staged_end) s.staged_begin = s.staged_end = 0;
      const std::uint64_t taken = std::uint64_t(n) - of_held;
      s.message_left -= std::min(taken, s.message_left);
      return std::int64_t(taken);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    stop_sending(t, peer);
    return not_direct;
  }
}

void forget_watched_socket(Transport& t, int fd) {
  for (WatchedSocket& slot : t.watched_sockets)
    if (slot.fd.load(std::memory_order_relaxed) == fd) slot.fd.store(-1, std::memory_order_release);
}

// The peer's stream closed or failed; call with the dispatch lock held. After its bye that is its
// end in order, else the peer is gone. Out of line, so that the reads do not pay for it.
[[gnu::noinline]] void stream_ended(Transport& t, Peer& peer) {
  TcpState& s = tcp_of(peer);
  {
    std::lock_guard guard(peer.send_lock);
    forget_watched_socket(t, s.fd);
    epoll_ctl(t.epoll_fd, EPOLL_CTL_DEL, s.fd, nullptr);
    close(s.fd);
    s.fd = -1;
    t.tcp_peers.fetch_sub(1, std::memory_order_relaxed);
    stop_sending(t, peer);
  }
  if (!peer.bye_seen.load(std::memory_order_acquire)) report_lost(t, peer);
}

// One read from the stream into `parts` that does not wait: the bytes read, 0 when none are there
// yet, not_direct when the stream closed or failed, which ends it. Call with the dispatch lock
// held.
std::int64_t receive_now(Transport& t, Peer& peer, iovec* parts, std::size_t count) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t n = recvmsg(tcp_of(peer).fd, &message, MSG_DONTWAIT);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    stream_ended(t, peer);
    return not_direct;
  }
}

std::span<const std::byte> tcp_readable(Peer& peer, bool frame_start) {
  Transport& t = *transport;
  TcpState& s = tcp_of(peer);
  if (s.fd < 0 || !s.received) return {};
  std::uint64_t have = s.received_end - s.received_begin;
  if (have >= (frame_start ? sizeof(Frame) : 1)) return {s.received.get() + s.received_begin, have};
  if (s.received_begin > 0) {
    std::memmove(s.received.get(), s.received.get() + s.received_begin, have);
    s.received_begin = 0;
    s.received_end = have;
  }
  iovec free_room = {s.received.get() + s.received_end, tcp_staging_bytes - s.received_end};
  const std::int64_t n = receive_now(t, peer, &free_room, 1);
  if (n == not_direct) return {};
  s.received_end += std::uint64_t(n);
  return {s.received.get(), s.received_end};
}

// What the stream has behind the data (their padding, the next messages) comes into the receive
// buffer in the same read.
std::int64_t tcp_receive_direct(Peer& peer, std::byte* to, std::uint64_t bytes) {
  TcpState& s = tcp_of(peer);
  if (s.fd < 0 || !s.received || s.received_end > s.received_begin) return not_direct;
  iovec parts[2] = {{to, bytes}, {s.received.get(), tcp_staging_bytes}};
  const std::int64_t n = receive_now(*transport, peer, parts, 2);
  if (n <= std::int64_t(bytes)) return n;
  s.received_begin = 0;
  s.received_end = std::uint64_t(n) - bytes;
  return std::int64_t(bytes);
}

void tcp_consume(Peer& peer, std::uint64_t bytes) {
  TcpState& s = tcp_of(peer);
  s.received_begin += bytes;
  if (s.received_begin == s.received_end) s.received_begin = s.received_end = 0;
}

// The proved connection `fd` becomes the pair's; call with the dispatch lock and the send lock
// held. What waited in the staging goes out on it.
void take_connection(Transport& t, Peer& peer, int fd) {
  TcpState& s = tcp_of(peer);
  s.fd = fd;
  epoll_event ev{.events = EPOLLIN,
                 .data = {.u64 = watch_key(Watch::stream, std::uint32_t(peer.task))}};
  epoll_ctl(t.epoll_fd, EPOLL_CTL_MOD, fd, &ev);
  set_phase(t, s, TcpPhase::ready);
  if (!s.received) s.received = std::make_unique_for_overwrite<std::byte[]>(tcp_staging_bytes);
  if (!flush_staged(t, peer)) list_unsent(t, peer);
  mark_active(t, peer);
  t.activity.fetch_add(1, std::memory_order_relaxed);
}

const char* verdict_label(Verdict v) { return v == Verdict::keep ? "welcome" : "refusal"; }

// The dialer's side: reads the challenge, answers, reads the verdict. True when the peer turned
// out unreachable or gone.
bool step_dial(Transport& t, Peer& peer) {
  TcpState& s = tcp_of(peer);
  if (s.dial_fd < 0) return false;  // an event for a dial given up meanwhile
  if (s.phase == TcpPhase::dialing) {
    const int r = read_some(s.dial_fd, s.greeting, &s.greeting_have, sizeof(Challenge));
    if (r == 0) return false;
    Challenge c;
    std::memcpy(&c, s.greeting, sizeof c);
    if (r < 0 || c.magic != greeting_magic) return stop_sending(t, peer), true;
    std::memcpy(s.peer_nonce, c.nonce, nonce_bytes);
    fill_random(s.nonce, nonce_bytes);
    Hello h{.magic = greeting_magic, .from = t.task, .to = peer.task, .reserved = 0};
    std::memcpy(h.nonce, s.nonce, nonce_bytes);
    const Digest proof = prove("hello", s.peer_nonce, s.nonce, t.task, peer.task);
    std::memcpy(h.proof, proof.data(), digest_bytes);
    if (!write_all(s.dial_fd, &h, sizeof h)) return stop_sending(t, peer), true;
    set_phase(t, s, TcpPhase::challenged);
    s.greeting_have = 0;
  }
  if (s.phase != TcpPhase::challenged) return false;
  const int r = read_some(s.dial_fd, s.greeting, &s.greeting_have, sizeof(Welcome));
  if (r == 0) return false;
  Welcome w;
  std::memcpy(&w, s.greeting, sizeof w);
  Digest got;
  std::memcpy(got.data(), w.proof, digest_bytes);
  if (r < 0 || w.magic != greeting_magic ||
      (w.verdict != Verdict::keep && w.verdict != Verdict::refuse) ||
      !digests_equal(got,
                     prove(verdict_label(w.verdict), s.nonce, s.peer_nonce, peer.task, t.task)))
    return stop_sending(t, peer), true;
  s.greeting_have = 0;
  if (w.verdict == Verdict::refuse) {
    close_dial(t, s);
    s.deadline = now_ns() + handshake_timeout_ns;
    set_phase(t, s, TcpPhase::refused);
    return false;
  }
  const int fd = s.dial_fd;
  s.dial_fd = -1;
  take_connection(t, peer, fd);
  return false;
}

void advance_dial(Transport& t, Peer& peer) {
  bool lost;
  {
    std::lock_guard guard(peer.send_lock);
    lost = step_dial(t, peer);
  }
  if (lost) report_lost(t, peer);
}

// The listener's side: checks a hello, and keeps the connection unless its own dial to the same
// peer is the one to keep.
void advance_pending(Transport& t, std::uint32_t slot) {
  PendingConnection& p = *t.pending[slot];
  const int r = read_some(p.fd, p.hello, &p.have, sizeof(Hello));
  if (r < 0) return close_pending(t, slot);
  if (r == 0) return;
  Hello h;
  std::memcpy(&h, p.hello, sizeof h);
  Digest got;
  std::memcpy(got.data(), h.proof, digest_bytes);
  if (h.magic != greeting_magic || h.to != t.task || h.from < 0 || h.from >= t.tasks ||
      h.from == t.task || !digests_equal(got, prove("hello", p.nonce, h.nonce, h.from, h.to)))
    return close_pending(t, slot);
  Peer& peer = t.peers[h.from];
  // Only a peer that this task reaches by TCP may dial it.
  if (peer.kind != LinkKind::tcp) return close_pending(t, slot);
  std::lock_guard guard(peer.send_lock);
  TcpState& s = tcp_of(peer);
  Verdict verdict;
  switch (s.phase) {
    case TcpPhase::none:
    case TcpPhase::refused: verdict = Verdict::keep; break;
    case TcpPhase::dialing:
    case TcpPhase::challenged: verdict = h.from < t.task ? Verdict::keep : Verdict::refuse; break;
    default: return close_pending(t, slot);  // the pair has its connection, or lost it for good
  }
  Welcome w{.magic = greeting_magic, .verdict = verdict};
  const Digest proof = prove(verdict_label(verdict), h.nonce, p.nonce, t.task, h.from);
  std::memcpy(w.proof, proof.data(), digest_bytes);
  if (!write_all(p.fd, &w, sizeof w) || verdict == Verdict::refuse) return close_pending(t, slot);
  close_dial(t, s);
  const int fd = p.fd;
  p.fd = -1;
  t.handshakes.fetch_sub(1, std::memory_order_relaxed);
  t.tcp_peers.fetch_add(1, std::memory_order_relaxed);
  take_connection(t, peer, fd);
}

void accept_all(Transport& t) {
  for (;;) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const int fd = accept4(t.listen_fd, reinterpret_cast<sockaddr*>(&from), &from_length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    set_options(t, fd, from.sin_addr.s_addr);
    std::uint32_t slot = 0;
    while (slot < t.pending.size() && t.pending[slot]->fd >= 0) ++slot;
    if (slot == t.pending.size()) t.pending.push_back(std::make_unique<PendingConnection>());
    PendingConnection& p = *t.pending[slot];
    p.fd = fd;
    t.handshakes.fetch_add(1, std::memory_order_relaxed);
    p.have = 0;
    p.deadline = now_ns() + handshake_timeout_ns;
    fill_random(p.nonce, nonce_bytes);
    Challenge c{.magic = greeting_magic, .reserved = 0};
    std::memcpy(c.nonce, p.nonce, nonce_bytes);
    if (!write_all(fd, &c, sizeof c)) {
      close_pending(t, slot);
      continue;
    }
    epoll_event ev{.events = EPOLLIN, .data = {.u64 = watch_key(Watch::pending, slot)}};
    epoll_ctl(t.epoll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
}

void handle_events(Transport& t, const epoll_event* events, int n) {
  for (int i = 0; i < n; ++i) {
    const Watch w = Watch(events[i].data.u64 >> 32);
    const std::uint32_t id = std::uint32_t(events[i].data.u64);
    switch (w) {
      case Watch::listener: accept_all(t); break;
      case Watch::pending: advance_pending(t, id); break;
      case Watch::dial: advance_dial(t, t.peers[id]); break;
      case Watch::stream: mark_active(t, t.peers[id]); break;
    }
  }
}

// A refused dial whose peer never dialed back: the peer is taken for lost.
void give_up_refused(Transport& t) {
  const std::uint64_t now = now_ns();
  for (int i = 0; i < t.tasks && t.refused.load(std::memory_order_relaxed) > 0; ++i) {
    Peer& peer = t.peers[i];
    if (!peer.tcp) continue;
    bool lost = false;
    {
      std::lock_guard guard(peer.send_lock);
      TcpState& s = tcp_of(peer);
      if (s.phase == TcpPhase::refused && now > s.deadline) {
        stop_sending(t, peer);
        lost = true;
      }
    }
    if (lost) report_lost(t, peer);
  }
}

}  // namespace

const LinkOps tcp_link = {tcp_space,   tcp_commit,      tcp_readable,
                          tcp_consume, tcp_send_direct, tcp_receive_direct};

Err open_tcp(Transport& t, bool needed) {
  for (int i = 0; i < t.tasks; ++i) {
    Peer& peer = t.peers[i];
    if (peer.kind == LinkKind::none) {
      peer.kind = LinkKind::tcp;
      peer.link = &tcp_link;
      peer.tcp = std::make_unique<TcpState>();
    }
  }
  if (!needed) return Err::ok;
  t.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  t.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (t.epoll_fd < 0 || t.listen_fd < 0) return Err::system_error;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = 0;
  if (inet_pton(AF_INET, roq::node_address(), &at.sin_addr) != 1) return Err::start_failed;
  socklen_t length = sizeof at;
  if (bind(t.listen_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(t.listen_fd, backlog) != 0 ||
      getsockname(t.listen_fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return Err::system_error;
  epoll_event ev{.events = EPOLLIN, .data = {.u64 = watch_key(Watch::listener, 0)}};
  epoll_ctl(t.epoll_fd, EPOLL_CTL_ADD, t.listen_fd, &ev);
  const WireAddress mine{.ip = at.sin_addr.s_addr, .port = at.sin_port, .reserved = 0};
  t.addresses.assign(std::size_t(t.tasks), 0);
  if (roq::allgather(bytes_of(mine), std::as_writable_bytes(std::span(t.addresses))) != 0)
    return Err::start_failed;
  return Err::ok;
}

void tcp_progress(Transport& t) {
  // While sources are read directly, the poller is asked only now and then: for new connections,
  // handshakes, byes and the sources not watched.
  thread_local unsigned skipped = 0;
  if (t.watched.empty() || ++skipped % epoll_every == 0) {
    epoll_event events[events_per_wait];
    const int n = epoll_wait(t.epoll_fd, events, events_per_wait, 0);
    if (n > 0) handle_events(t, events, n);
  }
  if (t.unsent_count.load(std::memory_order_acquire) > 0) {
    std::lock_guard guard(t.unsent_lock);
    for (std::size_t i = 0; i < t.unsent.size();) {
      Peer& peer = t.peers[t.unsent[i]];
      bool done = false;
      if (peer.send_lock.try_lock()) {
        done = flush_staged(t, peer);
        if (done) peer.tcp->listed_unsent = false;
        peer.send_lock.unlock();
      }
      if (done) {
        t.unsent[i] = t.unsent.back();
        t.unsent.pop_back();
        t.unsent_count.fetch_sub(1, std::memory_order_release);
      } else {
        ++i;
      }
    }
  }
  if (t.handshakes.load(std::memory_order_relaxed) > 0 && !t.pending.empty()) {
    const std::uint64_t now = now_ns();
    for (std::uint32_t slot = 0; slot < t.pending.size(); ++slot)
      if (t.pending[slot]->fd >= 0 && now > t.pending[slot]->deadline) close_pending(t, slot);
  }
  if (t.refused.load(std::memory_order_relaxed) > 0) give_up_refused(t);
}

bool tcp_buffered(const Peer& peer) {
  return peer.tcp != nullptr && peer.tcp->received_end > peer.tcp->received_begin;
}

void tcp_watch(Transport& t, Peer& peer, bool watched) {
  TcpState& s = tcp_of(peer);
  if (s.fd < 0) return;
  epoll_event ev{.events = EPOLLIN,
                 .data = {.u64 = watch_key(Watch::stream, std::uint32_t(peer.task))}};
  epoll_ctl(t.epoll_fd, watched ? EPOLL_CTL_DEL : EPOLL_CTL_ADD, s.fd, &ev);
  s.in_watched = watched;
  if (!watched) return forget_watched_socket(t, s.fd);
  for (WatchedSocket& slot : t.watched_sockets)
    if (slot.fd.load(std::memory_order_relaxed) < 0) {
      slot.fd.store(s.fd, std::memory_order_release);
      break;
    }
}

bool tcp_wait(Transport& t, int timeout_ms, bool fruitless) {
  if (t.epoll_fd < 0) return false;
  // Only a look: the pass that follows takes the events and the bytes, under the dispatch lock.
  // A watched stream is out of the poller's set, so it is waited on beside it; a descriptor
  // closed meanwhile reads as ready, which costs one pass.
  pollfd pfds[1 + max_watched];
  nfds_t n = 0;
  pfds[n++] = {.fd = t.epoll_fd, .events = POLLIN, .revents = 0};
  for (WatchedSocket& slot : t.watched_sockets)
    if (const int fd = slot.fd.load(std::memory_order_acquire); fd >= 0)
      pfds[n++] = {.fd = fd, .events = POLLIN, .revents = 0};
  // After a wake-up that brought nothing, a stream that is still readable holds bytes that the
  // passes could not take (the dispatch lock was held, or its message waits for a handler): it
  // would end the wait at once, and is left to the timed look. Any other is waited on as ever,
  // since only new bytes make it readable: left out too, it would be heard only at that look,
  // and so would every later message on it while a thread of the task took the first.
  if (fruitless && n > 1 && poll(pfds + 1, n - 1, 0) > 0) {
    nfds_t kept = 1;
    for (nfds_t i = 1; i < n; ++i)
      if (pfds[i].revents == 0) pfds[kept++] = pfds[i];
    n = kept;
  }
  return poll(pfds, n, timeout_ms) > 0;
}

bool tcp_unsettled(const Peer& peer) {
  if (!peer.tcp) return false;
  const TcpState& s = *peer.tcp;
  return handshaking(s.phase) || (s.phase == TcpPhase::ready && s.staged_begin < s.staged_end);
}

void tcp_bye(Transport& t) {
  if (t.epoll_fd < 0) return;
  // The descriptors change under the dispatch lock.
  std::lock_guard dispatch(t.dispatch);
  const Frame bye{.kind = FrameKind::bye};
  for (int i = 0; i < t.tasks; ++i) {
    Peer& peer = t.peers[i];
    if (!peer.tcp) continue;
    std::lock_guard guard(peer.send_lock);
    TcpState& s = *peer.tcp;
    if (s.phase != TcpPhase::ready) continue;
    // What is staged goes first, then the bye; a peer that does not take it has ended too.
    while (!flush_staged(t, peer)) {
      pollfd pfd{.fd = s.fd, .events = POLLOUT, .revents = 0};
      if (poll(&pfd, 1, bye_wait_ms) <= 0) break;
    }
    if (s.phase == TcpPhase::ready && write_all(s.fd, &bye, sizeof bye)) shutdown(s.fd, SHUT_WR);
  }
}

}  // namespace vorn
