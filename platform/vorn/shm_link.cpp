// The shared-memory link: one ring per ordered pair of tasks on a node (a task's ring to itself
// included), in the node's memory file, and a mailbox per task that tells it which rings were
// written. Each ring has one writer and one reader; the writer publishes with a release store of
// its head, the reader frees with a release store of its tail. Beside each ring lies one line for
// a short message sent while the ring is empty, which only the writer stores to.
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/roq/job.h"
#include "platform/vorn/transport.h"

namespace vorn {
namespace {

// Messages up to this size are kept in one piece, so that their data can be handed over in place.
constexpr std::uint64_t whole_message_limit = 16 * 1024UL;
constexpr std::uint64_t publish_bytes = 64 * 1024UL;
// The passes a quiet source keeps its place among the watched.
constexpr std::uint64_t idle_passes = 1 << 16;
constexpr std::uint64_t min_ring = 64 * 1024UL, max_ring = 1024 * 1024UL;
// What the rings of one task's arrivals may take in all.
constexpr std::uint64_t inbound_budget = 4UL * 1024 * 1024;
// How soon a sleeping dispatch thread looks again at bytes that its last pass left unread.
constexpr std::uint64_t unread_look_ns = 1'000'000;
// What a task maps of its rings to the node's other tasks when it opens them, in each direction,
// shared out among them: the first touch of a page would cost the message that makes it a page
// fault, a microsecond or more where a short message takes a fraction of one, and a reader's
// fault maps the pages around it as well, some microseconds more. The pages beyond are mapped by
// their first touch.
constexpr std::uint64_t premapped_bytes = 1024 * 1024UL;
// Less than this of each ring is left to the faults: on a crowded node a call for each of the many
// rings would lengthen the start by more than it spares the few first messages on each.
constexpr std::uint64_t min_premapped = 64 * 1024UL;
constexpr std::uintptr_t page_bytes = 4096;

std::uint64_t ring_bytes_for(int node_tasks) {
  std::uint64_t r = std::bit_floor(inbound_budget / std::uint64_t(node_tasks > 0 ? node_tasks : 1));
  return std::clamp(r, min_ring, max_ring);
}

// The stamp of a frame at stream position `index`: never 0, which fresh memory holds, nor what a
// frame of an earlier lap left at that place, and scrambled so that data left there (small
// counts, offsets, positions) do not hold it.
constexpr std::uint64_t stamp_for(std::uint64_t index) {
  return (index + 1) * 0x9e3779b97f4a7c15;  // odd: no index maps to 0
}

std::atomic_ref<std::uint64_t> stamp_of(Frame* f) {
  return std::atomic_ref<std::uint64_t>(f->stamp);
}

// The bits of a frame's flags from published_shift on, which the link fills.
constexpr std::uint32_t link_bits_mask = ~std::uint32_t(0) >> frame_flag::published_shift;
// A pad to the end of the largest ring is the most that a frame publishes.
static_assert(max_ring <= link_bits_mask);

void set_link_bits(Frame* f, std::uint32_t value) {
  f->flags = (f->flags & ~(link_bits_mask << frame_flag::published_shift)) |
             (value & link_bits_mask) << frame_flag::published_shift;
}

// Makes the frame at `index` seen, with the `bytes` after its start that come with it.
void publish_frame(Frame* f, std::uint64_t index, std::uint64_t bytes) {
  set_link_bits(f, std::uint32_t(bytes));
  stamp_of(f).store(stamp_for(index), std::memory_order_release);
}

// The slot and the order of the stream. A writer puts a message in the slot only when the reader
// took every message it put there before, and its last look at the reader's tail found every byte
// it put in the ring freed: nothing it wrote before is still unread, and the slot message before
// waits in the reader's copy at the latest. The reader looks at the slot only between messages,
// and at each such look after its look at the ring (an acquire load of the head or of a frame's
// stamp, now or in the look that showed the bytes it still has). A ring frame written after a slot
// message is published after it: a reader that has seen the frame finds the message in the slot,
// or found it there before, since the writer fills the slot again only once that frame is freed
// too. So a slot message is taken before every ring frame behind it, and after every one before
// it, whichever thread reads. The slot's store pairs with the looks at `watching` and `sleeping`
// as the head's does, and every look that stands for the head (giving up watching, the dispatch
// thread's last look before it sleeps) looks at the slot and the reader's copy as well.
//
// Only the writer stores to the slot, so that between two messages of a ping-pong each slot's line
// moves once, as a bare flag's would. The reader says what it took on its tail's line, which the
// writer reads only when it lacks a fresher word: each slot message carries, in its frame's flags,
// how many of the other way's slot messages its writer took.
// The stamp of the `count`-th message put in the slot: 0, which fresh memory holds, for none yet.
constexpr std::uint64_t slot_stamp(std::uint64_t count) { return count * 0x9e3779b97f4a7c15; }
// Before a short message, a writer whose ring may hold bytes not yet freed looks at the reader's
// tail, to use the slot again once they are. A look that finds the reader behind puts the next
// one further off, by twice the distance each time up to the largest here, so that a stream the
// reader lags behind does not pay a look at the reader's line per message; one that finds the ring
// empty starts the distances over. So a burst (a message through the slot, more behind it through
// the ring) costs an exchange of answers that follows it one look, not a lap of the ring.
constexpr std::uint64_t max_slot_recheck_bytes = 64 * 1024UL;

Frame* slot_frame(Ring* ring) { return reinterpret_cast<Frame*>(ring->slot.bytes); }

// Whether the writer may put its next message in the slot. The count a slot message carries is
// cut to the bits of the flags that it fills, which tell apart the only two it can be: all
// messages written, or all but the last.
bool slot_usable(Peer& peer) {
  ShmEnd& e = peer.out;
  if (e.index != e.cached) {
    if (e.index < e.recheck_at) return false;
    e.cached = e.ring->tail.value.load(std::memory_order_acquire);
    if (e.index != e.cached) {
      e.recheck_at = e.index + e.recheck_step;
      e.recheck_step = std::min(2 * e.recheck_step, max_slot_recheck_bytes);
      return false;
    }
    e.recheck_step = slot_recheck_bytes;
  }
  if (peer.out_slot_taken.load(std::memory_order_acquire) ==
      (std::uint32_t(e.slot_written) & link_bits_mask))
    return true;
  return e.ring->tail.slot_taken.load(std::memory_order_acquire) == e.slot_written;
}

// Asks for a line for writing, ahead of the stores. A short message is most often answered, and
// through the slot back to its source: the answer's stores would wait for that line's ownership,
// a trip to the source's core and back. Asked for when the message is taken, the trip overlaps
// the handling, when the answer comes soon. One that comes later finds the line taken back by the
// source's looks for it, and the early ask has only cost the source one more fetch: so every
// answer_sample_every-th slot message from a source is timed to its answer, by the processor's
// time-stamp counter (a clock call may be a system call), and the line is asked for early while
// the answers come within answer_soon_ns. A later answer asks for it when the layer above says a
// send to the source is coming (VORN_Send_hint), or else as it goes: the trip then overlaps only
// the last of the send, but the source's looks have little time to take the line back before the
// stores.
constexpr std::uint64_t answer_sample_every = 16;  // a power of two
constexpr std::uint64_t answer_soon_ns = 120;
// The counter's ticks in answer_soon_ns, measured against the clock as the node's memory opens
// over counter_measure_ns; 0, and so no answer soon, until then.
std::uint64_t answer_soon_ticks = 0;
constexpr std::uint64_t counter_measure_ns = 20'000;

std::uint64_t clock_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1'000'000'000 + std::uint64_t(now.tv_nsec);
}

void measure_counter() {
  const std::uint64_t start = clock_ns(), start_ticks = __rdtsc();
  std::uint64_t now = start;
  while ((now = clock_ns()) - start < counter_measure_ns) {
  }
  const std::uint64_t ticks = __rdtsc() - start_ticks;
  answer_soon_ticks = ticks * answer_soon_ns / (now - start);
}

// Copies out a message that waits in the source's slot, which is the writer's again from here.
bool take_slot(Peer& peer) {
  Frame* f = slot_frame(peer.in.ring);
  const std::uint64_t next = peer.in_slot_taken.load(std::memory_order_relaxed) + 1;
  if (stamp_of(f).load(std::memory_order_acquire) != slot_stamp(next)) return false;
  if (peer.answers_soon.load(std::memory_order_relaxed))
    claim_line(peer.out.ring->slot.bytes);
  else
    peer.answer_due.store(true, std::memory_order_relaxed);
  if ((next & (answer_sample_every - 1)) == 0)
    peer.taken_at.store(__rdtsc() | 1, std::memory_order_relaxed);
  SlotCopy& s = peer.in_slot;
  std::memcpy(s.bytes, f, slot_bytes);
  peer.in_slot_taken.store(next, std::memory_order_release);
  peer.in.ring->tail.slot_taken.store(next, std::memory_order_release);
  Frame frame;
  std::memcpy(&frame, s.bytes, sizeof(Frame));
  peer.out_slot_taken.store(frame.flags >> frame_flag::published_shift, std::memory_order_release);
  // Only a frame that fits is ever put there; a larger length is a broken stream, which the
  // reader of the frame finds.
  s.length =
      std::uint32_t(std::min(sizeof(Frame) + header_room(frame) + data_room(frame), slot_bytes));
  s.read = 0;
  peer.in_slot_held.store(true, std::memory_order_relaxed);
  return true;
}

// Whether the source has published anything that the reader has not consumed: for looks without
// the dispatch lock, which pair with the writer's check of `watching` and `sleeping`.
bool unread_in_sight(const Peer& peer) {
  return peer.in.ring->head.value.load(std::memory_order_seq_cst) >
             peer.in_seen.load(std::memory_order_relaxed) ||
         stamp_of(slot_frame(peer.in.ring)).load(std::memory_order_seq_cst) !=
             slot_stamp(peer.in_slot_taken.load(std::memory_order_relaxed)) ||
         peer.in_slot_held.load(std::memory_order_relaxed);
}

Mailbox* mailbox_of(Transport& t, const Peer& peer) {
  return t.mailboxes.empty() ? t.mailbox : t.mailboxes[peer.local];
}

// Maps the ring's header and the pages of its first `bytes`, for writing (a reader writes its
// tail there, and handlers the headers they are handed), allocating those that no task touched
// yet. The contents stay as they are, whoever writes them meanwhile. A kernel without the call
// leaves the pages to their first touch.
void premap(Ring* ring, std::uint64_t bytes) {
  const auto data = reinterpret_cast<std::uintptr_t>(ring->data());
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(ring) & ~(page_bytes - 1);
  const std::uintptr_t end = (data + bytes + page_bytes - 1) & ~(page_bytes - 1);
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// The room the writer can have now, given the reader's tail as last seen.
std::span<std::byte> room(ShmEnd& e, std::uint64_t want, bool frame_start) {
  const std::uint64_t cap = e.capacity;
  std::uint64_t free = cap - (e.index - e.cached);
  std::uint64_t pos = e.index & (cap - 1);
  std::uint64_t to_end = cap - pos;
  if (frame_start) {
    if (to_end < sizeof(Frame)) {
      // Both ends skip a tail too short for a frame.
      if (free < to_end + sizeof(Frame)) return {};
      e.index += to_end;
      free -= to_end;
      pos = 0;
      to_end = cap;
    } else if (want <= whole_message_limit && want > to_end) {
      if (free < to_end + want) return {};
      Frame* pad = reinterpret_cast<Frame*>(e.ring->data() + pos);
      pad->kind = FrameKind::pad;
      pad->flags = 0;
      pad->data_length = to_end - sizeof(Frame);
      publish_frame(pad, e.index, to_end);
      e.index += to_end;
      e.ring->head.value.store(e.index, std::memory_order_release);
      free -= to_end;
      pos = 0;
      to_end = cap;
    }
    if (free < sizeof(Frame)) return {};
  }
  if (free == 0) return {};
  // Publishing in pieces lets the reader copy out while the rest is copied in.
  return {e.ring->data() + pos, std::min({free, to_end, publish_bytes})};
}

std::span<std::byte> shm_space(Peer& peer, std::uint64_t want, bool frame_start) {
  ShmEnd& e = peer.out;
  e.slot_given = frame_start && want <= slot_bytes && slot_usable(peer);
  if (e.slot_given) return {e.ring->slot.bytes, want};
  // What fits before the ring's end in the room last seen: a short message, most of the time.
  const std::uint64_t pos = e.index & (e.capacity - 1);
  if (want <= whole_message_limit && want <= e.capacity - pos &&
      want <= e.capacity - (e.index - e.cached))
    return {e.ring->data() + pos, want};
  // The reader's line is read only when the room last seen does not do.
  const std::uint64_t enough = std::min<std::uint64_t>(want, e.capacity / 2) + sizeof(Frame);
  if (e.capacity - (e.index - e.cached) >= enough) {
    std::span<std::byte> r = room(e, want, frame_start);
    if (r.size() >= std::min({want, e.capacity / 2, publish_bytes})) return r;
  }
  e.cached = e.ring->tail.value.load(std::memory_order_acquire);
  std::span<std::byte> r = room(e, want, frame_start);
  // A full ring whose reader ended in order is never read again: what waits for it is dropped.
  if (r.empty() && ended_in_order(*transport, peer))
    peer.ended.store(true, std::memory_order_release);
  return r;
}

void shm_commit(Peer& peer, std::uint64_t bytes, bool frame_start) {
  ShmEnd& e = peer.out;
  // The head or the slot before the looks at `watching` and `sleeping`, as the reader gives up
  // watching, and its dispatch thread raises `sleeping`, before a last look at both: one of the
  // two sees the other.
  if (e.slot_given) {
    e.slot_given = false;
    Frame* f = slot_frame(e.ring);
    set_link_bits(f, std::uint32_t(peer.in_slot_taken.load(std::memory_order_acquire)));
    stamp_of(f).store(slot_stamp(++e.slot_written), std::memory_order_seq_cst);
  } else {
    if (frame_start) {
      publish_frame(reinterpret_cast<Frame*>(e.ring->data() + (e.index & (e.capacity - 1))),
                    e.index, bytes);
    }
    e.index += bytes;
    e.ring->head.value.store(e.index, std::memory_order_seq_cst);
  }
  if (e.ring->watching.value.load(std::memory_order_seq_cst) == 0 ||
      mailbox_of(*transport, peer)->sleeping.load(std::memory_order_seq_cst) != 0)
    ring_doorbell(*transport, peer);
}

std::span<const std::byte> ring_readable(Peer& peer, bool frame_start) {
  ShmEnd& e = peer.in;
  const std::uint64_t cap = e.capacity;
  std::uint64_t pos = e.index & (cap - 1);
  std::uint64_t to_end = cap - pos;
  if (e.cached == e.index) {
    if (frame_start && peer.watched && to_end >= sizeof(Frame)) {
      // A watched ring: the frame's stamp says it is there, without a look at the writer's line.
      Frame* f = reinterpret_cast<Frame*>(e.ring->data() + pos);
      if (stamp_of(f).load(std::memory_order_acquire) != stamp_for(e.index)) return {};
      e.cached = e.index + (f->flags >> frame_flag::published_shift);
    } else {
      // A frame found by its stamp is read before the writer's head store that follows it: a
      // head behind our place says nothing new, and reading on from it would take what the
      // writer has not written.
      e.cached = std::max(e.index, e.ring->head.value.load(std::memory_order_acquire));
    }
  }
  std::uint64_t have = e.cached - e.index;
  if (have == 0) return {};
  if (frame_start && to_end < sizeof(Frame)) {
    e.index += to_end;
    e.ring->tail.value.store(e.index, std::memory_order_release);
    peer.in_seen.store(e.index, std::memory_order_relaxed);
    have -= to_end;
    pos = 0;
    to_end = cap;
    if (have == 0) return {};
  }
  return {e.ring->data() + pos, std::min(have, to_end)};
}

// A slot message is the next one once the ring has been looked at: see slot_stamp.
std::span<const std::byte> shm_readable(Peer& peer, bool frame_start) {
  SlotCopy& s = peer.in_slot;
  if (s.length != 0) return {s.bytes + s.read, s.length - s.read};
  const std::span<const std::byte> ring = ring_readable(peer, frame_start);
  if (frame_start && take_slot(peer)) return {s.bytes, s.length};
  return ring;
}

void shm_consume(Peer& peer, std::uint64_t bytes) {
  SlotCopy& s = peer.in_slot;
  if (s.length != 0) {
    s.read += std::uint32_t(bytes);
    if (s.read >= s.length) {
      s.length = 0;
      peer.in_slot_held.store(false, std::memory_order_relaxed);
    }
    return;
  }
  peer.in.index += bytes;
  peer.in.ring->tail.value.store(peer.in.index, std::memory_order_release);
  peer.in_seen.store(peer.in.index, std::memory_order_relaxed);
}

long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

void time_answer(Peer& peer, std::uint64_t taken) {
  if (!peer.taken_at.compare_exchange_strong(taken, 0, std::memory_order_relaxed)) return;
  peer.answers_soon.store(__rdtsc() - taken < answer_soon_ticks, std::memory_order_relaxed);
}

const LinkOps shm_link = {shm_space, shm_commit, shm_readable, shm_consume, nullptr, nullptr};

void ring_doorbell(Transport& t, Peer& peer) {
  Mailbox* box = mailbox_of(t, peer);
  const int bit_index = t.peers[t.task].local;
  std::atomic<std::uint64_t>& word = box->pending_word(bit_index / 64);
  const std::uint64_t bit = std::uint64_t(1) << (bit_index % 64);
  // One sequentially consistent read-modify-write, even when the bit is already set: it orders
  // the ring's new entries before the look at `sleeping`, as the sleeper orders its flag before
  // its last look at the bits.
  word.fetch_or(bit, std::memory_order_seq_cst);
  if (box->sleeping.load(std::memory_order_seq_cst) != 0) {
    box->doorbell.fetch_add(1, std::memory_order_seq_cst);
    futex(&box->doorbell, FUTEX_WAKE, 1, nullptr);
  }
}

void collect_rung(Transport& t) {
  Mailbox* box = t.mailbox;
  for (int k = 0; k < t.pending_words; ++k) {
    std::atomic<std::uint64_t>& word = box->pending_word(k);
    if (word.load(std::memory_order_relaxed) == 0) continue;
    std::uint64_t bits = word.exchange(0, std::memory_order_acquire);
    while (bits != 0) {
      const int local = k * 64 + std::countr_zero(bits);
      bits &= bits - 1;
      const int task = t.mailboxes.empty() ? t.task : t.node_tasks[local];
      mark_active(t, t.peers[task]);
    }
  }
}

void mailbox_wait(Transport& t, std::uint64_t nanoseconds, bool fruitless) {
  Mailbox* box = t.mailbox;
  const std::uint32_t seen = box->doorbell.load(std::memory_order_seq_cst);
  box->sleeping.store(1, std::memory_order_seq_cst);
  bool rung = false;
  for (int k = 0; k < t.pending_words && !rung; ++k)
    rung = box->pending_word(k).load(std::memory_order_seq_cst) != 0;
  // The writers of watched rings ring only from now on; what they published before is seen here.
  for (std::size_t i = 0; i < max_watched && !rung; ++i) {
    const Peer* peer = t.watch_slots[i].load(std::memory_order_acquire);
    if (peer == nullptr || !unread_in_sight(*peer)) continue;
    if (!fruitless)
      rung = true;
    else
      nanoseconds = std::min(nanoseconds, unread_look_ns);
  }
  if (!rung) {
    const timespec timeout{.tv_sec = time_t(nanoseconds / 1'000'000'000),
                           .tv_nsec = long(nanoseconds % 1'000'000'000)};
    futex(&box->doorbell, FUTEX_WAIT, seen, &timeout);
  }
  box->sleeping.store(0, std::memory_order_relaxed);
}

void mailbox_wake(Transport& t) {
  t.mailbox->doorbell.fetch_add(1, std::memory_order_seq_cst);
  futex(&t.mailbox->doorbell, FUTEX_WAKE, 1, nullptr);
}

void watch(Transport& t, Peer& peer) {
  if (peer.watched || t.watched.size() >= max_watched) return;
  peer.watched = true;
  t.watched.push_back(peer.task);
  // A TCP source is read directly in every pass, without waiting for the poller to name it.
  if (peer.kind != LinkKind::shm) return tcp_watch(t, peer, true);
  for (std::atomic<Peer*>& slot : t.watch_slots)
    if (slot.load(std::memory_order_relaxed) == nullptr) {
      slot.store(&peer, std::memory_order_release);
      break;
    }
  peer.in.ring->watching.value.store(1, std::memory_order_seq_cst);
}

bool arrivals_in_sight(Transport& t) {
  if (t.due_waiting.load(std::memory_order_acquire) ||
      t.active_count.load(std::memory_order_acquire) > 0 || t.epoll_fd >= 0)
    return true;
  for (int k = 0; k < t.pending_words; ++k)
    if (t.mailbox->pending_word(k).load(std::memory_order_acquire) != 0) return true;
  return false;
}

bool watching_rings(Transport& t) {
  for (std::atomic<Peer*>& slot : t.watch_slots)
    if (slot.load(std::memory_order_relaxed) != nullptr) return true;
  return false;
}

// The frame's stamp where the reader stands, not the writer's head: the one line that a short
// message fills, where the head would cost a second. Only the reader may look there: for any other
// thread the place may have moved on, and the writer be filling it with data.
Peer* watched_frame_in_sight(Transport& t) {
  for (int task : t.watched) {
    Peer& peer = t.peers[task];
    if (peer.kind == LinkKind::shm && !nothing_in_sight(peer)) return &peer;
  }
  return nullptr;
}

bool nothing_in_sight(Peer& peer) {
  return peer.kind == LinkKind::shm && peer.arrival.phase == Phase::frame &&
         shm_link.readable(peer, true).empty();
}

void unwatch_idle(Transport& t) {
  for (std::size_t i = 0; i < t.watched.size();) {
    Peer& peer = t.peers[t.watched[i]];
    if (t.passes - peer.last_heard < idle_passes) {
      ++i;
      continue;
    }
    peer.watched = false;
    t.watched[i] = t.watched.back();
    t.watched.pop_back();
    for (std::atomic<Peer*>& slot : t.watch_slots)
      if (slot.load(std::memory_order_relaxed) == &peer)
        slot.store(nullptr, std::memory_order_release);
    if (peer.kind != LinkKind::shm) {
      tcp_watch(t, peer, false);
      continue;
    }
    // Given up before the last look at the head: a sender that did not see it is seen here.
    peer.in.ring->watching.value.store(0, std::memory_order_seq_cst);
    if (unread_in_sight(peer)) mark_active(t, peer);
  }
}

bool ended_in_order(Transport& t, const Peer& peer) {
  return peer.kind == LinkKind::shm && !peer.self &&
         t.mailboxes[peer.local]->ended.load(std::memory_order_acquire) != 0;
}

bool peer_died(Transport& t, Peer& peer) {
  if (peer.kind != LinkKind::shm || peer.self) return false;
  Mailbox* box = t.mailboxes[peer.local];
  const pid_t pid = box->pid.load(std::memory_order_relaxed);
  return box->ended.load(std::memory_order_acquire) == 0 && pid > 0 && kill(pid, 0) != 0 &&
         errno == ESRCH;
}

bool peer_alive(Transport& t, Peer& peer) {
  if (peer.kind != LinkKind::shm || peer.self) return true;
  Mailbox* box = t.mailboxes[peer.local];
  if (box->ended.load(std::memory_order_acquire) != 0) return false;
  const pid_t pid = box->pid.load(std::memory_order_relaxed);
  return pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH;
}

void look_for_lost_peers(Transport& t) {
  for (int task : t.node_tasks) {
    Peer& peer = t.peers[task];
    if (peer.lost_reported.load(std::memory_order_relaxed)) continue;
    if (peer_died(t, peer)) report_lost(t, peer);
  }
}

Err open_shared_memory(Transport& t) {
  const int n = int(t.node_tasks.size());
  int me = 0;
  for (int i = 0; i < n; ++i)
    if (t.node_tasks[i] == t.task) me = i;
  const int fd = t.use_shared_memory && n > 1 ? roq::node_memory() : -1;
  const int members = fd >= 0 ? n : 1;
  if (members > 1) measure_counter();
  const std::uint64_t box_bytes = Mailbox::bytes(members);
  const std::uint64_t ring_cap = ring_bytes_for(members);
  const std::uint64_t ring_stride = sizeof(Ring) + ring_cap;
  const std::uint64_t rings_at = (box_bytes * members + 4095) & ~std::uint64_t(4095);
  const std::uint64_t bytes = rings_at + ring_stride * std::uint64_t(members) * members;
  void* base = MAP_FAILED;
  if (fd >= 0) {
    // The file-size limit holds for the memory file too. Growing the file past it raises
    // SIGXFSZ, which ends the task unless the signal is ignored, so the limit is looked at first.
    rlimit file_size{};
    if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
        file_size.rlim_cur < bytes)
      return Err::file_size_limit;
    // Every task sizes the file alike; growing keeps what others already wrote, and the new
    // pages read as zero, which is an empty ring and a quiet mailbox.
    if (ftruncate(fd, off_t(bytes)) != 0)
      return errno == EFBIG ? Err::file_size_limit : Err::system_error;
    base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  } else {
    base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (base == MAP_FAILED) return Err::system_error;
  t.region = static_cast<std::byte*>(base);
  t.region_bytes = bytes;
  t.ring_capacity = ring_cap;
  t.pending_words = (members + 63) / 64;
  const int own = fd >= 0 ? me : 0;
  auto mailbox = [&](int i) { return reinterpret_cast<Mailbox*>(t.region + box_bytes * i); };
  auto ring = [&](int from, int to) {
    return reinterpret_cast<Ring*>(t.region + rings_at +
                                   ring_stride * (std::uint64_t(from) * members + to));
  };
  t.mailbox = mailbox(own);
  t.mailbox->pid.store(t.pid, std::memory_order_relaxed);
  if (fd >= 0)
    for (int i = 0; i < n; ++i) t.mailboxes.push_back(mailbox(i));
  std::uint64_t premap_each =
      members > 1 ? std::min(ring_cap, premapped_bytes / std::uint64_t(members - 1)) : 0;
  if (premap_each < min_premapped) premap_each = 0;
  for (int i = 0; i < members; ++i) {
    const int task = fd >= 0 ? t.node_tasks[i] : t.task;
    Peer& peer = t.peers[task];
    peer.kind = LinkKind::shm;
    peer.link = &shm_link;
    peer.local = i;
    peer.out = ShmEnd{.ring = ring(own, i), .capacity = ring_cap};
    peer.in = ShmEnd{.ring = ring(i, own), .capacity = ring_cap};
    if (i != own && premap_each > 0) {
      premap(peer.out.ring, premap_each);
      premap(peer.in.ring, premap_each);
    }
  }
  return Err::ok;
}

}  // namespace vorn
