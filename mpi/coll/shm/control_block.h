// One control block as its owner and its readers use it. The owner publishes a block for one call
// (waits until it is free, fills the words the call needs, then stores the call's message tag with
// release order); readers take it (wait for that tag with acquire order, after which every word and
// scratch byte written before the tag is visible), read, and count themselves in on `counter`; the
// owner resets the block once the count it waits for has arrived, which frees it for the next call.
#pragma once

#include <cstdint>

#include "mpi/coll/shm/segment.h"
#include "mpi/coll/shm/wait.h"

namespace mpi::coll::shm {

// The value a call stores in the tag word: its negative message tag, never 0, 1 or 2.
inline std::uint32_t published_tag(std::int32_t tag_word) { return std::uint32_t(-tag_word); }

class ControlBlock {
 public:
  explicit ControlBlock(shmcc_ctrl_t& c) : c_(c) {}

  shmcc_ctrl_t& words() { return c_; }
  std::byte* scratch() { return c_.scratch; }

  // Owner: waits until the block is free, then `fill(words)` under the lock, then the tag.
  template <class Fill>
  void publish(std::uint32_t tag, Fill fill) {
    wait_tag(std::uint32_t(TagWord::free));
    LockGuard guard{c_.lock};
    word(c_.counter).store(0, std::memory_order_relaxed);
    fill(c_);
    word(c_.tag).store(tag, std::memory_order_release);
  }
  void publish(std::uint32_t tag, Mode mode, std::uint64_t data_length) {
    publish(tag, [&](shmcc_ctrl_t& c) {
      word(c.mode).store(std::uint32_t(mode), std::memory_order_relaxed);
      store64(c.data_length, data_length);
    });
  }

  // Reader: returns once the block carries `tag`, with the publisher's writes visible.
  Mode take(std::uint32_t tag) {
    wait_tag(tag);
    return Mode(word(c_.mode).load(std::memory_order_relaxed));
  }

  // Reader: tells the owner it is done with the block (the single reader of a reduce's child).
  void mark_taken() {
    LockGuard guard{c_.lock};
    word(c_.counter).store(1, std::memory_order_release);
  }
  // Reader: one more of several is done (`_cntr_update`).
  void count_in() {
    LockGuard guard{c_.lock};
    word(c_.counter).fetch_add(1, std::memory_order_release);
  }
  // Owner: waits until `n` readers are done (`_cntr_waiting`).
  void wait_counter(std::uint32_t n) {
    wait_until([&] { return word(c_.counter).load(std::memory_order_acquire) == n; });
  }

  // Owner, after everybody is done: every word back to its idle value, the tag last.
  void reset();

  // Waits until the tag word holds `value` (`_tag_waiting` modes 0 and 1).
  void wait_tag(std::uint32_t value) {
    wait_until([&] { return word(c_.tag).load(std::memory_order_acquire) == value; });
  }

  // Claim mode (`_tag_waiting` mode 2): the first task to find the block free takes it over and
  // returns holding its lock with `claimed`; a task that finds `tag` already there returns
  // holding the lock too; everybody else waits for `tag`. A caller with `locked` releases the
  // lock once it has published its own state.
  struct Claim {
    bool claimed = false;
    bool locked = false;
  };
  Claim claim_or_wait(std::uint32_t tag);
  void unlock() { clear_lock(c_.lock); }

  // A 32-bit word the owner advances while readers follow (the broadcast's chunk count).
  void advance(std::uint32_t& w, std::uint32_t v) { word(w).store(v, std::memory_order_release); }
  void wait_above(std::uint32_t& w, std::uint32_t v) {
    wait_until([&] { return word(w).load(std::memory_order_acquire) > v; });
  }

 private:
  shmcc_ctrl_t& c_;
};

}  // namespace mpi::coll::shm
