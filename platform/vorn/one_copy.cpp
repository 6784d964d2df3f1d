// The data of a long message from another task of the node, copied by the kernel from the
// sender's memory straight into their place: one copy, where the ring takes two. Data that go to
// one block are copied by both tasks at once, in pieces, the reader reading and the writer
// writing. The kernel lets a task read or write another's memory only where it could trace it;
// where it refuses the reader, the data come through the ring after all, and the task says so
// once; where it refuses the writer, the reader copies its pieces.
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/roq/messages.h"
#include "platform/vorn/transport.h"

namespace vorn {
namespace {

// What one read into a layout that is not one block from here on takes, through a buffer of the
// arrival's, before it is placed.
constexpr std::uint64_t bounce_bytes = 256 * 1024UL;
constexpr std::uint64_t offset_mask = (std::uint64_t(1) << share_offset_bits) - 1;
constexpr std::uint64_t generation_mask = ~std::uint64_t(0) >> share_offset_bits;

enum class Direction : std::uint8_t { read, write };

// Copies `n` bytes between `local` here and `remote` in process `pid`, whichever way. 0, or the
// errno of the failing call.
int cross_copy(pid_t pid, Direction direction, std::byte* local, std::uint64_t remote,
               std::uint64_t n) {
  while (n > 0) {
    const iovec here{.iov_base = local, .iov_len = n};
    const iovec there{.iov_base = reinterpret_cast<void*>(remote), .iov_len = n};
    const ssize_t k = direction == Direction::read ? process_vm_readv(pid, &here, 1, &there, 1, 0)
                                                   : process_vm_writev(pid, &here, 1, &there, 1, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) return EFAULT;
    local += k, remote += std::uint64_t(k), n -= std::uint64_t(k);
  }
  return 0;
}

pid_t pid_of(const Transport& t, const Peer& peer) {
  return t.mailboxes[peer.local]->pid.load(std::memory_order_relaxed);
}

[[gnu::cold]] void tell_refusal(Transport& t, const Peer& peer, int error) {
  if (t.refusal_told.exchange(true, std::memory_order_relaxed)) return;
  roq::LockMsg();
  roq::_sayMessage_noX(roq::Severity::quiet_notice, roq::roq_cat,
                       roq::LauncherMessage::one_copy_refused, t.task, peer.task,
                       std::strerror(error));
  roq::UnlockMsg();
}

// The kernel does not let this task reach the other's memory, or has no such call at all.
bool refusal(int error) { return error == EPERM || error == EACCES || error == ENOSYS; }

// Takes the next piece of transfer `generation`, `length` bytes long: its offset and length.
// False when none is left, or the ring's transfer is another one.
bool claim_piece(CopyShare& share, std::uint64_t generation, std::uint64_t length,
                 std::uint64_t* at, std::uint64_t* n) {
  std::uint64_t word = share.claimed.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t offset = word & offset_mask;
    if (word >> share_offset_bits != generation || offset >= length) return false;
    const std::uint64_t k = std::min(shared_piece_for(length), length - offset);
    if (share.claimed.compare_exchange_weak(word, word + k, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
      *at = offset;
      *n = k;
      return true;
    }
  }
}

// A refusal now that this source let us read before is a change of its rules: the data come
// through the ring. What either side placed meanwhile is placed again from the start, since the
// cursor has not moved, and the writer's pieces all land before it sends the data: it copies
// them in the pass that reads our offer, before it reads the answer that asks for them.
Fetch failed_read(Transport& t, Peer& peer, int error) {
  peer.arrival.sharing = false;
  if (!refusal(error)) return Fetch::lost;
  tell_refusal(t, peer, error);
  return Fetch::refused;
}

// The reader's side of a shared transfer: its pieces, the writer's orphan, then the wait for the
// writer's last pieces.
Fetch copy_shared(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  CopyShare& share = peer.in.ring->share;
  const pid_t pid = pid_of(t, peer);
  // Reads the piece at `at`, `n` bytes long: 0, or the errno of the failing call.
  const auto read_piece = [&](std::uint64_t at, std::uint64_t n) {
    const int error = cross_copy(pid, Direction::read, a.share_to + at, a.remote.address + at, n);
    if (error == 0) a.share_own += n;
    return error;
  };
  std::uint64_t at = 0, n = 0;
  while (claim_piece(share, peer.share_generation, a.share_length, &at, &n))
    if (const int error = read_piece(at, n)) return failed_read(t, peer, error);
  if (!a.orphan_taken) {
    if (const std::uint64_t orphan = share.orphan.load(std::memory_order_acquire); orphan != 0) {
      a.orphan_taken = true;
      at = orphan - 1;
      n = std::min(shared_piece_for(a.share_length), a.share_length - at);
      if (const int error = read_piece(at, n)) return failed_read(t, peer, error);
    }
  }
  if (a.share_own + share.helped.load(std::memory_order_acquire) < a.share_length) {
    // A writer gone with a piece in hand never brings it.
    return peer.ended.load(std::memory_order_acquire) ? Fetch::lost : Fetch::waiting;
  }
  a.sharing = false;
  a.cursor.skip(a.share_length);
  return Fetch::done;
}

// Hands out the pieces of a transfer into `to`, and offers the writer a share of them.
void offer_share(Transport& t, Peer& peer, std::byte* to, std::uint64_t length) {
  Arrival& a = peer.arrival;
  CopyShare& share = peer.in.ring->share;
  peer.share_generation = (peer.share_generation + 1) & generation_mask;
  if (peer.share_generation == 0) peer.share_generation = 1;
  share.helped.store(0, std::memory_order_relaxed);
  share.orphan.store(0, std::memory_order_relaxed);
  share.claimed.store(peer.share_generation << share_offset_bits, std::memory_order_release);
  a.sharing = true;
  a.share_to = to;
  a.share_length = length;
  a.share_own = 0;
  a.orphan_taken = false;
  answer_remote(t, peer, FrameKind::share,
                ShareOffer{.generation = peer.share_generation,
                           .from = a.remote.address,
                           .to = reinterpret_cast<std::uint64_t>(to),
                           .length = length});
}

// The reader copies alone: data placed in pieces, a block too short to share, or a source whose
// memory it never read yet.
Fetch copy_alone(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  const pid_t pid = pid_of(t, peer);
  std::uint64_t from = a.remote.address;
  bool first = true;
  // A shorter place than the data, or none, takes what fits: the rest is never read.
  while (a.cursor.remaining() > 0) {
    const std::uint64_t remaining = a.cursor.remaining();
    // Short blocks are gathered into one read and placed from there.
    std::uint64_t run = 0;
    std::byte* to = a.cursor.next_block(&run);
    const bool direct = to != nullptr && run >= direct_bytes;
    if (!direct) {
      run = std::min(remaining, bounce_bytes);
      if (a.assembly.size() < run) a.assembly.resize(run);
      to = a.assembly.data();
    }
    if (const int error = cross_copy(pid, Direction::read, to, from, run); error != 0) {
      // Nothing is placed yet after a first refusal; a later failure is a sender gone.
      if (!first || !refusal(error)) return Fetch::lost;
      tell_refusal(t, peer, error);
      return Fetch::refused;
    }
    first = false;
    peer.one_copy_read = true;
    from += run;
    if (direct)
      a.cursor.skip(run);
    else
      scatter(a, to, run);
    // A layout that places no more bytes has taken all it can.
    if (a.cursor.remaining() == remaining) break;
  }
  return Fetch::done;
}

}  // namespace

Fetch fetch_remote(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  // Only a task of the node shares its memory so; anything else is a broken stream.
  if (peer.kind != LinkKind::shm || peer.self) return Fetch::lost;
  if (a.sharing) return copy_shared(t, peer);
  if (!a.placing) return Fetch::done;
  const std::uint64_t remaining = a.cursor.remaining();
  std::uint64_t run = 0;
  std::byte* to = a.cursor.next_block(&run);
  if (to == nullptr || run < remaining || remaining < shared_copy_bytes || !peer.one_copy_read ||
      remaining > offset_mask)
    return copy_alone(t, peer);
  offer_share(t, peer, to, remaining);
  return copy_shared(t, peer);
}

void help_copy(Transport& t, Peer& peer, const ShareOffer& offer) {
  if (peer.shared_copy_refused || peer.ended.load(std::memory_order_acquire)) return;
  CopyShare& share = peer.out.ring->share;
  const pid_t pid = pid_of(t, peer);
  std::uint64_t at = 0, n = 0;
  bool took = false;
  while (claim_piece(share, offer.generation, offer.length, &at, &n)) {
    took = true;
    auto* from = reinterpret_cast<std::byte*>(offer.from + at);
    if (const int error = cross_copy(pid, Direction::write, from, offer.to + at, n)) {
      // The reader copies the piece instead, and the pieces of its later offers. A reader gone
      // never asks for it: its loss is found as for any peer.
      peer.shared_copy_refused = refusal(error);
      share.orphan.store(at + 1, std::memory_order_release);
      break;
    }
    share.helped.fetch_add(n, std::memory_order_release);
  }
  // A reader that waits for our last piece may be a dispatch thread asleep: nothing else wakes it.
  if (took) ring_doorbell(t, peer);
}

}  // namespace vorn
