// Parsing what a source sent: one message at a time per source, in order, each through its header
// handler, the placing of its data by the layout the handler chose, and its completion handler.
// All of it runs under the dispatch lock, by one thread at a time.
#include <cstring>

#include "platform/vorn/transport.h"

namespace vorn {
namespace {

// What one look at a source may take before the others get their turn.
constexpr int messages_per_turn = 64;
constexpr std::uint64_t bytes_per_turn = 4UL * 1024 * 1024;
constexpr std::uint64_t consume_bytes = 64 * 1024UL;
constexpr std::uint64_t unwatch_check_passes = 1024;  // a power of two

thread_local bool receiving = false;

}  // namespace

void scatter(Arrival& a, const std::byte* from, std::uint64_t n) {
  if (!a.placing || a.cursor.remaining() == 0) return;
  if (!a.place_layout->accumulates) {
    Scatter plain{from};
    a.cursor.walk(n, plain);
    return;
  }
  const int element_size = a.place_layout->descr.element_size;
  a.cursor.walk(n, [&](std::byte* to, std::uint64_t len, const Cursor::Mode& mode) {
    if (mode.accumulate) {
      if (!a.accumulator) a.accumulator = std::make_unique<Accumulator>();
      if (mode.piece_start) a.accumulator->begin_piece();
      a.accumulator->add(to, from, len, mode.operation, mode.datatype, element_size);
    } else {
      copy_block(to, from, len);
    }
    from += len;
  });
}

namespace {

void finish(Transport& t, Arrival& a) {
  a.phase = Phase::frame;
  a.placing = false;
  if (a.completion != nullptr) {
    vorn_completion_info_t info{};
    int handle = t.handle;
    const vorn_completion_handler_t completion = a.completion;
    a.completion = nullptr;
    completion(&handle, a.argument, &info);
  }
}

// Something arrived, for VORN_Msgpoll to tell.
void note_arrival(Transport& t) {
  t.arrivals.store(t.arrivals.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// One message handled, in the totals and in what VORN_Msgpoll tells.
void count_arrival(Transport& t, const Frame& f) {
  t.stats.add(stat_word::packets_received, 1);
  t.stats.add(stat_word::bytes_received, std::int64_t(f.header_length + f.data_length));
  note_arrival(t);
}

// A stream that no longer makes sense: the peer is treated as lost.
void broken_stream(Transport& t, Peer& peer) {
  peer.ended.store(true, std::memory_order_release);
  report_lost(t, peer);
}

// Runs the header handler once the header, and when the handler must see them all the data, are
// here. False when it has to wait.
bool dispatch(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  const vorn_header_handler_t handler = t.handlers[a.frame.handler].load(std::memory_order_acquire);
  const bool discard = t.stopping.load(std::memory_order_relaxed);

  if (handler == nullptr && !discard) return false;  // the message waits for its handler
  const std::uint64_t length = a.frame.data_length;
  const std::byte* in_place = nullptr;
  // The data room of a message whose data stay with the writer says where they are.
  if (length > 0 && !discard && !(a.frame.flags & frame_flag::remote)) {
    if (a.data_have == 0) {
      std::span<const std::byte> span = peer.link->readable(peer, false);
      if (span.size() >= length) in_place = span.data();
    }
    if (in_place == nullptr && (a.frame.flags & frame_flag::whole)) {
      if (a.assembly.size() < length) a.assembly.resize(length);
      while (a.data_have < length) {
        std::span<const std::byte> span = peer.link->readable(peer, false);
        if (span.empty()) return false;
        const std::uint64_t k = std::min<std::uint64_t>(span.size(), length - a.data_have);
        std::memcpy(a.assembly.data() + a.data_have, span.data(), k);
        peer.link->consume(peer, k);
        a.data_have += k;
      }
      in_place = a.assembly.data();
    }
  }
  a.completion = nullptr;
  a.argument = nullptr;
  a.placing = false;
  a.phase = Phase::data;
  count_arrival(t, a.frame);
  if (discard) return true;

  vorn_msg_info_t info{};
  info.data_length = length;
  info.source = peer.task;
  info.data = in_place;
  std::uint32_t header_length = a.frame.header_length;
  vorn_completion_handler_t completion = nullptr;
  void* argument = nullptr;
  int handle = t.handle;
  void* to = handler(&handle, a.header.data(), &header_length, &info, &completion, &argument);
  a.completion = completion;
  a.argument = argument;
  if (info.consumed == 0 && info.place_layout != nullptr && length > 0) {
    const Layout* layout = checked_layout(info.place_layout);
    const std::uint64_t bytes = std::min<std::uint64_t>(info.place_bytes, length);
    if (layout != nullptr && bytes > 0) {
      a.placing = true;
      a.place_layout = layout;
      a.cursor.start(layout, reinterpret_cast<std::uintptr_t>(to), bytes);
    }
  }
  if (a.data_have > 0) scatter(a, a.assembly.data(), a.data_have);
  return true;
}

// A message that is all in the link's readable bytes is handled where it lies: its header is
// handed over in place (8-aligned and, while unconsumed, ours to write), its data are placed at
// once, and the message is consumed in one step before its completion runs. False, with nothing
// done, when the message must take the long way: its handler is missing, the task is ending, or
// its header does not lie on 8 bytes.
bool take_whole(Transport& t, Peer& peer, const std::byte* at) {
  Arrival& a = peer.arrival;
  const vorn_header_handler_t handler = t.handlers[a.frame.handler].load(std::memory_order_acquire);
  auto* header = const_cast<std::byte*>(at + sizeof(Frame));
  if (handler == nullptr || t.stopping.load(std::memory_order_relaxed) ||
      reinterpret_cast<std::uintptr_t>(header) % stream_align != 0 ||
      (a.frame.flags & frame_flag::remote))
    return false;
  const std::uint64_t length = a.frame.data_length;
  const std::byte* data = header + header_room(a.frame);
  count_arrival(t, a.frame);

  vorn_msg_info_t info{};
  info.data_length = length;
  info.source = peer.task;
  info.data = length > 0 ? data : nullptr;
  std::uint32_t header_length = a.frame.header_length;
  vorn_completion_handler_t completion = nullptr;
  void* argument = nullptr;
  int handle = t.handle;
  void* to = handler(&handle, header, &header_length, &info, &completion, &argument);
  if (info.consumed == 0 && info.place_layout != nullptr && length > 0) {
    const Layout* layout = checked_layout(info.place_layout);
    const std::uint64_t bytes = std::min<std::uint64_t>(info.place_bytes, length);
    if (layout != nullptr && bytes > 0) {
      a.placing = true;
      a.place_layout = layout;
      a.cursor.start(layout, reinterpret_cast<std::uintptr_t>(to), bytes);
      scatter(a, data, length);
      a.placing = false;
    }
  }
  peer.link->consume(peer, sizeof(Frame) + header_room(a.frame) + data_room(a.frame));
  if (completion != nullptr) {
    vorn_completion_info_t done{};
    completion(&handle, argument, &done);
  }
  return true;
}

// Reads where the data of a message with frame_flag::remote are, copies them into their place
// and answers the writer. False when the rest of the data room is not here yet, or the writer's
// pieces are not all in place.
bool take_remote(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  const std::uint64_t total = data_room(a.frame);
  while (a.data_have < total) {
    const std::span<const std::byte> span = peer.link->readable(peer, false);
    if (span.empty()) return false;
    const std::uint64_t k = std::min<std::uint64_t>(span.size(), total - a.data_have);
    if (a.data_have < sizeof(RemoteData))
      std::memcpy(reinterpret_cast<std::byte*>(&a.remote) + a.data_have, span.data(),
                  std::min<std::uint64_t>(k, sizeof(RemoteData) - a.data_have));
    peer.link->consume(peer, k);
    a.data_have += k;
  }
  switch (fetch_remote(t, peer)) {
    case Fetch::done:
      answer_remote(t, peer, FrameKind::fetched);
      finish(t, a);
      break;
    case Fetch::refused:
      // The writer sends the data in a frame of their own, which may come after answers.
      answer_remote(t, peer, FrameKind::refused);
      a.resend_due = true;
      a.phase = Phase::frame;
      break;
    case Fetch::lost: broken_stream(t, peer); break;
    case Fetch::waiting: return false;
  }
  return true;
}

// The reader of our frame_flag::remote message offers us pieces of its copy: copied here, in the
// pass that reads the offer, so that they are all in place before any later answer of the reader's
// is read. False when the offer is not all here yet.
bool take_offer(Transport& t, Peer& peer, std::span<const std::byte> span) {
  const Frame& f = peer.arrival.frame;
  const std::uint64_t whole = sizeof(Frame) + data_room(f);
  if (f.data_length != sizeof(ShareOffer)) {
    broken_stream(t, peer);
    return true;
  }
  if (span.size() < whole) return false;
  ShareOffer offer;
  std::memcpy(&offer, span.data() + sizeof(Frame), sizeof offer);
  peer.link->consume(peer, whole);
  help_copy(t, peer, offer);
  t.activity.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void mark_active(Transport& t, Peer& peer) {
  if (peer.active) return;
  peer.active = true;
  t.active.push_back(peer.task);
  t.active_count.store(int(t.active.size()), std::memory_order_release);
}

// True while the source has more for us: a message under way, or one waiting for its handler.
bool receive_from(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  int messages = 0;
  std::uint64_t bytes = 0;
  // After idle looks this is most likely an answer that the task waits for: once what the writer
  // had published is read, the next frame's line is left to the next pass, which comes after the
  // task has acted on it. In a stream, read without idle looks between, the turn goes on.
  const bool answer = idle_looks != peer.idle_looks_seen;
  peer.idle_looks_seen = idle_looks;
  for (;;) {
    if (t.due_waiting.load(std::memory_order_acquire)) run_due(t);
    switch (a.phase) {
      case Phase::frame: {
        if (messages >= messages_per_turn || bytes >= bytes_per_turn) return true;
        // A watched stream is read again in the next pass; asking the kernel once more now would
        // put a system call that mostly finds nothing between a message and the answer to it.
        if (messages > 0 && peer.watched && peer.kind == LinkKind::tcp && !tcp_buffered(peer))
          return false;
        if (answer && messages > 0 && peer.watched && peer.kind == LinkKind::shm &&
            peer.in.cached == peer.in.index)
          return false;
        std::span<const std::byte> span = peer.link->readable(peer, true);
        if (span.size() < sizeof(Frame)) return !span.empty();
        std::memcpy(&a.frame, span.data(), sizeof(Frame));
        if (a.frame.kind == FrameKind::pad) {
          peer.link->consume(peer, sizeof(Frame) + a.frame.data_length);
          continue;
        }
        if (a.frame.kind == FrameKind::bye) {
          peer.link->consume(peer, sizeof(Frame));
          peer.bye_seen.store(true, std::memory_order_release);
          peer.ended.store(true, std::memory_order_release);
          return false;
        }
        if (a.frame.kind == FrameKind::fetched || a.frame.kind == FrameKind::refused) {
          peer.link->consume(peer, sizeof(Frame) + data_room(a.frame));
          remote_answered(t, peer, a.frame.kind);
          continue;
        }
        if (a.frame.kind == FrameKind::share) {
          if (!take_offer(t, peer, span)) return true;
          if (peer.ended.load(std::memory_order_acquire)) return false;
          continue;
        }
        if (a.frame.kind == FrameKind::resent && a.resend_due) {
          // The message whose data were refused goes on with these.
          peer.link->consume(peer, sizeof(Frame));
          a.resend_due = false;
          a.data_have = 0;
          a.phase = Phase::data;
          break;
        }
        if (a.frame.kind != FrameKind::message || a.resend_due || a.frame.handler == 0 ||
            a.frame.handler > max_handlers) {
          broken_stream(t, peer);
          return false;
        }
        peer.last_heard = t.passes;
        if (!peer.watched) watch(t, peer);
        const std::uint64_t whole = sizeof(Frame) + header_room(a.frame) + data_room(a.frame);
        if (span.size() >= whole && take_whole(t, peer, span.data())) {
          ++messages;
          bytes += whole;
          // The answer taken, and nothing else published or due: the turn ends here, as the
          // look at the next frame below would end it.
          if (answer && peer.watched && peer.kind == LinkKind::shm &&
              peer.in.cached == peer.in.index && !t.due_waiting.load(std::memory_order_acquire))
            return false;
          continue;
        }
        const std::uint64_t room = header_room(a.frame);
        if (a.header.size() < room / 8 + 1) a.header.resize(room / 8 + 1);
        a.header_have = 0;
        a.data_have = 0;
        a.phase = Phase::header;
        // A header that came with its frame is taken with it.
        if (span.size() >= sizeof(Frame) + room) {
          std::memcpy(a.header.data(), span.data() + sizeof(Frame), room);
          a.header_have = room;
          a.phase = Phase::handler;
        }
        peer.link->consume(peer, sizeof(Frame) + a.header_have);
        ++messages;
        bytes += sizeof(Frame) + header_room(a.frame) + data_room(a.frame);
        break;
      }
      case Phase::header: {
        const std::uint64_t need = header_room(a.frame) - a.header_have;
        if (need > 0) {
          std::span<const std::byte> span = peer.link->readable(peer, false);
          if (span.empty()) return true;
          const std::uint64_t k = std::min<std::uint64_t>(need, span.size());
          std::memcpy(reinterpret_cast<std::byte*>(a.header.data()) + a.header_have, span.data(),
                      k);
          peer.link->consume(peer, k);
          a.header_have += k;
          if (k < need) break;
        }
        a.phase = Phase::handler;
        break;
      }
      case Phase::handler:
        if (!dispatch(t, peer)) return true;
        break;
      case Phase::data: {
        if (a.frame.flags & frame_flag::remote) {
          if (!take_remote(t, peer)) return true;
          if (peer.ended.load(std::memory_order_acquire)) return false;
          break;
        }
        const std::uint64_t total = data_room(a.frame);
        if (a.data_have == total) {
          finish(t, a);
          break;
        }
        if (a.placing && peer.link->receive_direct != nullptr &&
            a.data_have < a.frame.data_length) {
          std::uint64_t run = 0;
          std::byte* to = a.cursor.next_block(&run);
          if (to != nullptr && run >= direct_bytes) {
            const std::int64_t k = peer.link->receive_direct(peer, to, run);
            if (k == 0) return true;
            if (k > 0) {
              a.cursor.skip(std::uint64_t(k));
              a.data_have += std::uint64_t(k);
              note_arrival(t);
              break;
            }
            if (peer.ended.load(std::memory_order_acquire)) return false;
          }
        }
        std::span<const std::byte> span = peer.link->readable(peer, false);
        if (span.empty()) return true;
        // Freeing in pieces lets the writer copy in while the rest is copied out.
        const std::uint64_t k =
            std::min<std::uint64_t>({span.size(), total - a.data_have, consume_bytes});
        if (a.data_have < a.frame.data_length)
          scatter(a, span.data(), std::min<std::uint64_t>(k, a.frame.data_length - a.data_have));
        peer.link->consume(peer, k);
        a.data_have += k;
        note_arrival(t);
        break;
      }
    }
  }
}

namespace {

// A pass over sources: counted once however many messages it takes, and never begun by a handler
// that polls, whose outer pass goes on when it returns.
template <class Walk>
void receiving_pass(Transport& t, Walk&& walk) {
  if (receiving) return;
  receiving = true;
  ++t.passes;
  walk();
  if ((t.passes & (unwatch_check_passes - 1)) == 0) unwatch_idle(t);
  receiving = false;
}

}  // namespace

void receive_watched(Transport& t, Peer& peer) {
  // The look that found it saw no doorbell and no active source: the others wait for the next
  // pass.
  receiving_pass(t, [&] {
    if (!peer.active && receive_from(t, peer)) mark_active(t, peer);
  });
}

void receive_all(Transport& t) {
  receiving_pass(t, [&] {
    collect_rung(t);
    // The watched sources off the active list get their turn here; those with more to read join
    // the list once its walk is over, so that no source has two turns in a pass.
    int joining[max_watched];
    int joiners = 0;
    for (std::size_t i = 0; i < t.watched.size(); ++i) {
      Peer& peer = t.peers[t.watched[i]];
      if (peer.active || nothing_in_sight(peer)) continue;
      if (receive_from(t, peer)) joining[joiners++] = peer.task;
    }
    for (std::size_t i = 0; i < t.active.size();) {
      Peer& peer = t.peers[t.active[i]];
      if (receive_from(t, peer)) {
        ++i;
      } else {
        peer.active = false;
        t.active[i] = t.active.back();
        t.active.pop_back();
        t.active_count.store(int(t.active.size()), std::memory_order_release);
      }
    }
    for (int k = 0; k < joiners; ++k) mark_active(t, t.peers[joining[k]]);
  });
}

}  // namespace vorn
