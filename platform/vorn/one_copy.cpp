// The data of a long message from another task of the node, copied by the kernel from the
// sender's memory straight into their place: one copy, where the ring takes two. The kernel lets
// a task read another's memory only where it could trace it; where it refuses, the data come
// through the ring after all, and the task says so once.
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "platform/roq/messages.h"
#include "platform/vorn/transport.h"

namespace vorn {
namespace {

// What one read into a layout that is not one block from here on takes, through a buffer of the
// arrival's, before it is placed.
constexpr std::uint64_t bounce_bytes = 256 * 1024UL;

// Reads `n` bytes at `from` in process `pid` into `to`. 0, or the errno of the failing read.
int read_from(pid_t pid, std::byte* to, std::uint64_t from, std::uint64_t n) {
  while (n > 0) {
    const iovec local{.iov_base = to, .iov_len = n};
    const iovec remote{.iov_base = reinterpret_cast<void*>(from), .iov_len = n};
    const ssize_t k = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) return EFAULT;
    to += k, from += std::uint64_t(k), n -= std::uint64_t(k);
  }
  return 0;
}

[[gnu::cold]] void tell_refusal(Transport& t, const Peer& peer, int error) {
  if (t.refusal_told.exchange(true, std::memory_order_relaxed)) return;
  roq::LockMsg();
  roq::_sayMessage_noX(roq::Severity::quiet_notice, roq::roq_cat,
                       roq::LauncherMessage::one_copy_refused, t.task, peer.task,
                       std::strerror(error));
  roq::UnlockMsg();
}

// The kernel does not let this task read the other's memory, or has no such read at all.
bool refusal(int error) { return error == EPERM || error == EACCES || error == ENOSYS; }

}  // namespace

Fetch fetch_remote(Transport& t, Peer& peer) {
  Arrival& a = peer.arrival;
  // Only a task of the node shares its memory so; anything else is a broken stream.
  if (peer.kind != LinkKind::shm || peer.self) return Fetch::lost;
  if (!a.placing) return Fetch::done;
  const pid_t pid = t.mailboxes[peer.local]->pid.load(std::memory_order_relaxed);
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
    if (const int error = read_from(pid, to, from, run); error != 0) {
      // Nothing is placed yet after a first refusal; a later failure is a sender gone.
      if (!first || !refusal(error)) return Fetch::lost;
      tell_refusal(t, peer, error);
      return Fetch::refused;
    }
    first = false;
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

}  // namespace vorn
