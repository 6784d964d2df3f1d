/*
 * Frees a control block after a call and settles which of several tasks takes over a free one.
 * Both turn on the tag word: it changes under the block's lock, while waiting tasks poll it
 * without the lock.
 */
#include "mpi/coll/shm/control_block.h"

namespace mpi::coll::shm {

void ControlBlock::reset() {
  LockGuard guard{c_.lock};
  word(c_.counter).store(0, std::memory_order_relaxed);
  c_.export_handle = no_export;
  store64(c_.export_address, 0);
  store64(c_.buffer_address, 0);
  store64(c_.data_length, 0);
  word(c_.mode).store(std::uint32_t(Mode::none), std::memory_order_relaxed);
  word(c_.barrier_word).store(barrier_released, std::memory_order_relaxed);
  c_.spare_56 = 0;
  c_.spare_124 = 0;
  c_.taken = 0;
  for (std::uint32_t& m : c_.task_mask) m = 0;
  // Stored last with release order: whoever sees the block free also sees the idle words above.
  word(c_.tag).store(std::uint32_t(TagWord::free), std::memory_order_release);
}

// Finding the tag on the unlocked read returns with both flags false, so the caller must unlock
// only when `locked` is set.
ControlBlock::Claim ControlBlock::claim_or_wait(std::uint32_t tag) {
  Claim r;
  bool seen_claimed = false;
  wait_until([&] {
    const std::uint32_t t = word(c_.tag).load(std::memory_order_acquire);
    if (t == tag) return true;
    // Once another task's claim has been seen, only the tag ends the wait; this task no longer
    // tries to claim.
    if (seen_claimed) return false;
    if (t == std::uint32_t(TagWord::claimed)) {
      seen_claimed = true;
      return false;
    }
    if (t != std::uint32_t(TagWord::free)) return false;
    take_lock(c_.lock);
    // Read again under the lock, since another task may have claimed or published the block after
    // the first read.
    const std::uint32_t u = word(c_.tag).load(std::memory_order_acquire);
    if (u == std::uint32_t(TagWord::free)) {
      word(c_.tag).store(std::uint32_t(TagWord::claimed), std::memory_order_relaxed);
      r.claimed = r.locked = true;
      return true;
    }
    if (u == tag) {
      r.locked = true;
      return true;
    }
    seen_claimed = u == std::uint32_t(TagWord::claimed);
    clear_lock(c_.lock);
    return false;
  });
  return r;
}

}  // namespace mpi::coll::shm
