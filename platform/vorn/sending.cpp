// Writing messages into links. A message is written at once as far as the link has room; the
// rest waits on its peer's queue, which every progress pass pushes on. Data the caller may reuse at
// once (no completion handler, a light-weight transfer, a send to oneself) are copied into the
// queued message; otherwise the queue reads them from the caller's buffer until the send
// completion, which goes on the due list just before the last byte is published.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/vorn/transport.h"

namespace vorn {
namespace {

// Messages up to this size, frame and padding included, are written in one piece when they fit.
constexpr std::uint64_t short_bytes = 4096;
// Passes over a stuck queue between two looks at whether its node peer still lives.
constexpr unsigned stuck_check_every = 64;

// The bytes of a frame that the writer copies: over shared memory the stamp is the link's to store,
// and only atomically, as the reader may be looking at it.
std::uint64_t frame_bytes(const Peer& peer) {
  return peer.kind == LinkKind::shm ? offsetof(Frame, stamp) : sizeof(Frame);
}

// Whether the link's room may hold bytes that are not of this stream, so that the padding of a
// message must be written: a TCP staging buffer is heap memory, and no byte that the sender did
// not write may leave the process. A ring starts zeroed and then holds only bytes of its own
// stream that its reader has had, so there the padding is left as it is.
bool padding_written(const Peer& peer) { return peer.kind != LinkKind::shm; }

// Zeroes the padding behind the header and behind the data of a message written whole.
void clear_padding(std::byte* message, const Frame& f) {
  const std::uint64_t header_end = sizeof(Frame) + f.header_length;
  const std::uint64_t prefix = sizeof(Frame) + header_room(f);
  std::memset(message + header_end, 0, prefix - header_end);
  std::memset(message + prefix + f.data_length, 0, data_room(f) - f.data_length);
}

void copy_prefix(const OutMessage& m, std::byte* to, std::uint64_t from, std::uint64_t n,
                 std::uint64_t copied, bool pad) {
  while (n > 0) {
    if (from < sizeof(Frame)) {
      const std::uint64_t k = std::min<std::uint64_t>(n, sizeof(Frame) - from);
      if (from < copied)
        std::memcpy(to, reinterpret_cast<const std::byte*>(&m.frame) + from,
                    std::min(k, copied - from));
      to += k, from += k, n -= k;
    } else if (from < sizeof(Frame) + m.frame.header_length) {
      const std::uint64_t at = from - sizeof(Frame);
      const std::uint64_t k = std::min<std::uint64_t>(n, m.frame.header_length - at);
      std::memcpy(to, m.header + at, k);
      to += k, from += k, n -= k;
    } else {
      if (pad) std::memset(to, 0, n);  // padding: its bytes carry nothing
      return;
    }
  }
}

// Copies the few bytes of a short header or of short data without a library call: the sizes
// are known only at run time, and a call costs more than the copy.
void copy_small(std::byte* to, const void* from, std::uint64_t n) {
  const auto* src = static_cast<const std::byte*>(from);
  auto word = [&](std::uint64_t at) {
    std::uint64_t w;
    std::memcpy(&w, src + at, sizeof w);
    std::memcpy(to + at, &w, sizeof w);
  };
  if (n >= 8 && n <= 32) {
    // Words from the front and one that ends at the last byte, which may overlap the one before.
    for (std::uint64_t at = 0; at + 8 < n; at += 8) word(at);
    word(n - 8);
    return;
  }
  std::memcpy(to, src, n);
}

// A short message in one piece, when nothing waits before it and the link has room for all of it
// now: the common case, which needs no queued record and none of the general walk. False, with
// nothing written or counted, when it must take the long way.
bool send_short(Transport& t, Peer& peer, const vorn_xfer_t& cmd) {
  const Frame frame{.kind = FrameKind::message,
                    .handler = std::uint32_t(cmd.handler),
                    .header_length = cmd.header_length,
                    .flags = cmd.type == XferType::lightweight ? frame_flag::whole : 0,
                    .data_length = cmd.data_length,
                    .stamp = 0};
  const std::uint64_t prefix = sizeof(Frame) + header_room(frame);
  const std::uint64_t total = prefix + data_room(frame);
  if (total > short_bytes) return false;
  note_answer(peer);
  std::lock_guard guard(peer.send_lock);
  if (peer.queue_head != nullptr || peer.ended.load(std::memory_order_acquire)) return false;
  std::span<std::byte> room = peer.link->space(peer, total, true);
  if (room.size() < total) return false;
  peer.sent.add(stat_word::packets_sent, 1);
  peer.sent.add(stat_word::bytes_sent, std::int64_t(cmd.header_length + cmd.data_length));
  std::byte* to = room.data();
  // Each size is a few moves; one known only at run time is a library copy.
  if (peer.kind == LinkKind::shm) {
    std::memcpy(to, &frame, offsetof(Frame, stamp));
  } else {
    std::memcpy(to, &frame, sizeof(Frame));
    clear_padding(to, frame);
  }
  if (cmd.header_length > 0) copy_small(to + sizeof(Frame), cmd.header, cmd.header_length);
  if (cmd.data_length > 0) copy_small(to + prefix, cmd.data, cmd.data_length);
  if (cmd.completion != nullptr) add_due(t, cmd.completion, cmd.argument);
  peer.link->commit(peer, total, true);
  return true;
}

// Writes as much of `m` as the link takes. True when all of it is written and, for a message whose
// reader takes the data from our memory, taken.
bool write_message(Transport& t, Peer& peer, OutMessage& m) {
  const std::uint64_t prefix = m.prefix_bytes();
  const std::uint64_t data_total = data_room(m.frame);
  const std::uint64_t data_length = stream_data(m.frame);
  const std::uint64_t total = prefix + data_total;
  const bool remote = (m.frame.flags & frame_flag::remote) != 0;
  // Contiguous data go from the caller's buffer to a link that can take them so when they are
  // long, or when what is left of the message does not fit the room the link has: the link then
  // writes them with the prefix it holds, where copying them in pieces would take more writes.
  // A message whose reader takes the data from our memory carries only their address.
  bool direct = peer.link->send_direct != nullptr && !m.gather && !remote;
  bool rest_direct = false;
  for (;;) {
    const std::uint64_t progress = m.prefix_sent + m.data_sent;
    if (progress == total) return !remote || m.fetched;
    const std::uint64_t data_left = data_length - std::min(m.data_sent, data_length);
    if (direct && m.prefix_sent == prefix && data_left > 0 &&
        (rest_direct || data_left >= direct_bytes)) {
      const std::int64_t k =
          peer.link->send_direct(peer, m.data + (m.data_sent - m.data_from), data_left);
      if (k == 0) return false;
      if (k > 0) {
        m.data_sent += std::uint64_t(k);
        if (m.prefix_sent + m.data_sent < total) continue;
        if (m.completion != nullptr) add_due(t, m.completion, m.argument);
        return true;
      }
      direct = rest_direct = false;  // the link cannot now: the data go through its room
    }
    std::span<std::byte> room = peer.link->space(peer, total - progress, progress == 0);
    if (room.empty()) return false;
    std::byte* to = room.data();
    std::uint64_t n = 0;
    if (m.prefix_sent < prefix) {
      const std::uint64_t k = std::min<std::uint64_t>(room.size(), prefix - m.prefix_sent);
      copy_prefix(m, to, m.prefix_sent, k, frame_bytes(peer), padding_written(peer));
      m.prefix_sent += k;
      n += k;
    }
    rest_direct = direct && m.prefix_sent == prefix && data_left > 0 &&
                  n + (data_total - m.data_sent) > room.size();
    while (!rest_direct && n < room.size() && m.data_sent < data_total) {
      std::uint64_t k;
      if (m.data_sent < data_length) {
        k = std::min<std::uint64_t>(room.size() - n, data_length - m.data_sent);
        std::byte* dst = to + n;
        if (remote) {
          const RemoteData where{.address = reinterpret_cast<std::uint64_t>(m.data)};
          std::memcpy(dst, reinterpret_cast<const std::byte*>(&where) + m.data_sent, k);
        } else if (m.gather) {
          Gather gather{dst};
          m.cursor.walk(k, gather);
        } else {
          std::memcpy(dst, m.data + (m.data_sent - m.data_from), k);
        }
      } else {
        k = std::min<std::uint64_t>(room.size() - n, data_total - m.data_sent);
        if (padding_written(peer)) std::memset(to + n, 0, k);
      }
      m.data_sent += k;
      n += k;
    }
    const bool finished = m.prefix_sent + m.data_sent == total;
    if (finished && m.completion != nullptr && !remote) add_due(t, m.completion, m.argument);
    if (n > 0) peer.link->commit(peer, n, progress == 0);
    if (finished) return !remote;
  }
}

// Whether our stream to the peer stands between two messages, where an answer may go in: a
// message that waits for the reader to take its data is all written.
bool between_messages(const Peer& peer) {
  const OutMessage* m = peer.queue_head;
  if (m == nullptr) return true;
  const std::uint64_t progress = m->prefix_sent + m->data_sent;
  return progress == 0 || ((m->frame.flags & frame_flag::remote) && progress == m->total_bytes());
}

// Writes the answer owed to the peer, when the link has room.
bool write_answer(Peer& peer) {
  const bool offer = peer.answer_owed == FrameKind::share;
  const Frame answer{.kind = peer.answer_owed, .data_length = offer ? sizeof(ShareOffer) : 0};
  const std::uint64_t total = sizeof(Frame) + data_room(answer);
  const std::span<std::byte> room = peer.link->space(peer, total, true);
  if (room.size() < total) return false;
  std::memcpy(room.data(), &answer, offsetof(Frame, stamp));
  if (offer) std::memcpy(room.data() + sizeof(Frame), &peer.share_owed, sizeof(ShareOffer));
  peer.link->commit(peer, total, true);
  peer.answer_owed = FrameKind::message;
  return true;
}

void free_message(OutMessage* m) {
  if (m->reserved_layout != nullptr) release_layout(&m->reserved_layout->descr);
  std::free(m->owned_data);
  std::free(m->header);
  delete m;
}

void list_sending(Transport& t, Peer& peer) {
  std::lock_guard guard(t.sending_lock);
  if (peer.listed) return;
  peer.listed = true;
  t.sending.push_back(peer.task);
  t.sending_count.fetch_add(1, std::memory_order_release);
}

// Makes `m`, whose start may already be in the link, into a queued message that no longer reads
// the caller's header, nor the caller's data when `copy_data`.
OutMessage* queue_rest(Transport& t, Peer& peer, OutMessage& m, bool copy_data) {
  OutMessage* q = new (std::nothrow) OutMessage(m);
  if (q == nullptr) return nullptr;
  const std::uint64_t left =
      m.data_sent < m.frame.data_length ? m.frame.data_length - m.data_sent : 0;
  q->header =
      static_cast<std::byte*>(std::malloc(m.frame.header_length ? m.frame.header_length : 1));
  q->owned_data = copy_data && left > 0 ? static_cast<std::byte*>(std::malloc(left)) : nullptr;
  if (q->header == nullptr || (copy_data && left > 0 && q->owned_data == nullptr)) {
    std::free(q->header);
    std::free(q->owned_data);
    delete q;
    return nullptr;
  }
  if (m.frame.header_length) std::memcpy(q->header, m.header, m.frame.header_length);
  if (copy_data && left > 0) {
    // The message resumes with its data read from this copy, from its start.
    std::byte* dst = q->owned_data;
    if (m.gather) {
      Gather gather{dst};
      q->cursor.walk(left, gather);
    } else {
      std::memcpy(dst, m.data + (m.data_sent - m.data_from), left);
    }
    q->data = q->owned_data;
    q->data_from = m.data_sent;
    q->gather = false;
  }
  if (copy_data && q->completion != nullptr) {
    add_due(t, q->completion, q->argument);
    q->completion = nullptr;
  }
  if (q->gather) {
    reserve_layout(&q->cursor.layout()->descr);
    q->reserved_layout = q->cursor.layout();
  }
  q->next = nullptr;
  if (peer.queue_tail)
    peer.queue_tail->next = q;
  else
    peer.queue_head = q;
  peer.queue_tail = q;
  return q;
}

// Any message, by way of a record that may be queued. Apart from send_message, so that a short
// message does not pay for setting up the record's frame.
[[gnu::noinline]] Err send_long(Transport& t, Peer& peer, const vorn_xfer_t& cmd,
                                const Layout* layout) {
  OutMessage m;
  m.frame = Frame{.kind = FrameKind::message,
                  .handler = std::uint32_t(cmd.handler),
                  .header_length = cmd.header_length,
                  .flags = cmd.type == XferType::lightweight ? frame_flag::whole : 0,
                  .data_length = cmd.data_length};
  m.header = static_cast<std::byte*>(const_cast<void*>(cmd.header));
  m.completion = cmd.completion;
  m.argument = cmd.argument;
  if (cmd.data_length > 0) {
    if (layout != nullptr) {
      m.gather = true;
      m.cursor.start(layout, reinterpret_cast<std::uintptr_t>(cmd.data), cmd.data_length);
    } else {
      m.data = static_cast<const std::byte*>(cmd.data);
    }
  }
  const bool copy_data =
      cmd.completion == nullptr || cmd.type == XferType::lightweight || peer.self;

  Err result = Err::ok;
  // A message to oneself is written directly only while no arrival can be parsed meanwhile, so
  // that its completion is due before its receiver can see it.
  const bool hold_dispatch = peer.self && t.dispatch.try_lock();
  peer.send_lock.lock();
  peer.sent.add(stat_word::packets_sent, 1);
  peer.sent.add(stat_word::bytes_sent, std::int64_t(cmd.header_length + cmd.data_length));
  if (peer.ended.load(std::memory_order_acquire)) {
    peer.send_lock.unlock();
    if (hold_dispatch) t.dispatch.unlock();
    if (m.completion != nullptr) add_due(t, m.completion, m.argument);
    run_due(t);
    return Err::ok;
  }
  if (goes_remote(peer, cmd, layout)) m.frame.flags |= frame_flag::remote;
  const bool direct = peer.queue_head == nullptr && (!peer.self || hold_dispatch);
  const bool written = direct && write_message(t, peer, m);
  if (!written && queue_rest(t, peer, m, copy_data) == nullptr) result = Err::no_memory;
  peer.send_lock.unlock();
  if (!written) {
    list_sending(t, peer);
    t.activity.fetch_add(1, std::memory_order_relaxed);
    wake_dispatch_thread(t);
  }
  if (hold_dispatch) t.dispatch.unlock();
  run_due(t);
  return result;
}

}  // namespace

Err send_message(Transport& t, Peer& peer, const vorn_xfer_t& cmd, const Layout* layout) {
  // A message to oneself takes the long way, which orders its completion before its arrival.
  if (layout == nullptr && !peer.self && send_short(t, peer, cmd)) {
    run_due(t);
    return Err::ok;
  }
  return send_long(t, peer, cmd, layout);
}

bool push_queue(Transport& t, Peer& peer) {
  for (;;) {
    if (peer.ended.load(std::memory_order_acquire)) {
      drop_queue(t, peer);
      peer.answer_owed = FrameKind::message;
      return true;
    }
    if (peer.answer_owed != FrameKind::message && between_messages(peer) && !write_answer(peer))
      return false;
    OutMessage* m = peer.queue_head;
    if (m == nullptr) return true;
    if (!write_message(t, peer, *m)) {
      if (!between_messages(peer)) return false;
      // A message waiting for its answer lets an answer of ours go; a reader that ended in
      // order never answers, and what waits for it is dropped.
      if (ended_in_order(t, peer)) {
        peer.ended.store(true, std::memory_order_release);
        continue;
      }
      if (peer.answer_owed != FrameKind::message) continue;
      return false;
    }
    peer.queue_head = m->next;
    if (peer.queue_head == nullptr) peer.queue_tail = nullptr;
    free_message(m);
    t.activity.fetch_add(1, std::memory_order_relaxed);
  }
}

bool goes_remote(const Peer& peer, const vorn_xfer_t& cmd, const Layout* layout) {
  // Data that the caller may reuse once the call returns are copied at once; the ring takes them.
  return peer.kind == LinkKind::shm && !peer.self && layout == nullptr &&
         cmd.completion != nullptr && cmd.type != XferType::lightweight &&
         cmd.data_length >= one_copy_bytes && !peer.one_copy_refused;
}

void answer_remote(Transport& t, Peer& peer, FrameKind answer, const ShareOffer& offer) {
  {
    std::lock_guard guard(peer.send_lock);
    if (peer.ended.load(std::memory_order_acquire)) return;
    // An offer not written yet is moot once the answer that ends the transfer is owed.
    peer.answer_owed = answer;
    peer.share_owed = offer;
    if (between_messages(peer) && write_answer(peer)) return;
  }
  list_sending(t, peer);
  t.activity.fetch_add(1, std::memory_order_relaxed);
  wake_dispatch_thread(t);
}

void remote_answered(Transport& t, Peer& peer, FrameKind answer) {
  std::lock_guard guard(peer.send_lock);
  OutMessage* m = peer.queue_head;
  // A queue dropped since, the peer being gone, has nothing to answer.
  if (m == nullptr || !(m->frame.flags & frame_flag::remote) ||
      m->prefix_sent + m->data_sent != m->total_bytes())
    return;
  if (answer == FrameKind::fetched) {
    m->fetched = true;
    if (m->completion != nullptr) add_due(t, m->completion, m->argument);
    m->completion = nullptr;
  } else {
    // The data go in a frame of their own, which the reader waits for; so do those of every later
    // message to this peer.
    peer.one_copy_refused = true;
    m->frame = Frame{.kind = FrameKind::resent,
                     .handler = m->frame.handler,
                     .header_length = 0,
                     .flags = 0,
                     .data_length = m->frame.data_length};
    m->prefix_sent = 0;
    m->data_sent = 0;
  }
  push_queue(t, peer);
  t.activity.fetch_add(1, std::memory_order_relaxed);
}

void drop_queue(Transport& t, Peer& peer) {
  while (OutMessage* m = peer.queue_head) {
    peer.queue_head = m->next;
    if (m->completion != nullptr) add_due(t, m->completion, m->argument);
    free_message(m);
  }
  peer.queue_tail = nullptr;
}

void push_queued(Transport& t) {
  thread_local std::vector<int> batch;
  {
    std::lock_guard guard(t.sending_lock);
    batch.assign(t.sending.begin(), t.sending.end());
  }
  thread_local unsigned stuck_looks = 0;
  for (int task : batch) {
    Peer& peer = t.peers[task];
    if (!peer.send_lock.try_lock()) continue;
    const bool emptied = push_queue(t, peer);
    // A node peer whose ring stays full may have died; now and then, ask whether it still lives.
    if (!emptied && ++stuck_looks % stuck_check_every == 0 && peer_died(t, peer)) {
      peer.send_lock.unlock();
      report_lost(t, peer);
      continue;
    }
    if (emptied) {
      std::lock_guard guard(t.sending_lock);
      if (peer.listed) {
        peer.listed = false;
        std::erase(t.sending, task);
        t.sending_count.fetch_sub(1, std::memory_order_release);
      }
    }
    peer.send_lock.unlock();
  }
  run_due(t);
}

void add_due(Transport& t, vorn_completion_handler_t completion, void* argument, int error) {
  std::lock_guard guard(t.due_lock);
  t.due.push_back({completion, argument, error});
  t.due_waiting.store(true, std::memory_order_release);
}

void drain_due(Transport& t) {
  thread_local bool draining = false;
  if (draining || !t.dispatch.try_lock()) return;
  draining = true;
  thread_local std::vector<DueCompletion> batch;
  while (t.due_waiting.load(std::memory_order_acquire)) {
    {
      std::lock_guard guard(t.due_lock);
      batch.swap(t.due);
      t.due_waiting.store(false, std::memory_order_relaxed);
    }
    for (const DueCompletion& d : batch) {
      vorn_completion_info_t info{.reserved = 0, .error = d.error};
      int handle = t.handle;
      d.completion(&handle, d.argument, &info);
    }
    batch.clear();
    t.activity.fetch_add(1, std::memory_order_relaxed);
  }
  draining = false;
  t.dispatch.unlock();
}

}  // namespace vorn
