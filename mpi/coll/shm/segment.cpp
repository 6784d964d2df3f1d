#include "mpi/coll/shm/segment.h"

#include <sched.h>

namespace mpi::coll::shm {

void take_lock(std::uint32_t& lock) {
  for (;;) {
    std::uint32_t unlocked = 0;
    if (word(lock).compare_exchange_weak(unlocked, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      return;
    }
    // Holders keep the lock for a few stores; a waiter on a full machine must let them run.
    while (word(lock).load(std::memory_order_relaxed) != 0) sched_yield();
  }
}

void clear_lock(std::uint32_t& lock) { word(lock).store(0, std::memory_order_release); }

void Segment::format() const {
  shmcc_segment_t& h = header();
  h.reserved[0] = 0;
  h.reserved[4] = 0;
  h.pool_lock = 0;
  h.free_head = max_ctrl > 0 ? 0 : end_of_list;
  h.used_head = end_of_list;
  for (std::int32_t b = 0; b < max_ctrl; ++b) next(b) = b + 1 < max_ctrl ? b + 1 : end_of_list;
}

bool Segment::claim(std::int32_t n, std::int32_t* out) const {
  shmcc_segment_t& h = header();
  LockGuard guard{h.pool_lock};
  std::int32_t b = h.free_head;
  for (std::int32_t i = 0; i < n; ++i) {
    if (b == end_of_list) return false;
    out[i] = b;
    if (i + 1 < n) b = next(b);
  }
  const std::int32_t first = out[0], last = out[n - 1];
  h.free_head = next(last);
  next(last) = h.used_head;
  h.used_head = first;
  return true;
}

bool Segment::give_back_locked(std::int32_t first, std::int32_t last) const {
  shmcc_segment_t& h = header();
  if (h.used_head == first) {
    h.used_head = next(last);
  } else {
    std::int32_t b = h.used_head;
    while (b != end_of_list && next(b) != first) b = next(b);
    if (b == end_of_list) return false;
    next(b) = next(last);
  }
  next(last) = h.free_head;
  h.free_head = first;
  return true;
}

bool Segment::give_back(std::int32_t first, std::int32_t last) const {
  LockGuard guard{header().pool_lock};
  return give_back_locked(first, last);
}

bool Segment::release(const std::int32_t* chain, std::int32_t n, std::int32_t own) const {
  LockGuard guard{header().pool_lock};
  word(block(chain[own]).tag).store(std::uint32_t(TagWord::released), std::memory_order_relaxed);
  for (std::int32_t i = 0; i < n; ++i) {
    if (word(block(chain[i]).tag).load(std::memory_order_relaxed) !=
        std::uint32_t(TagWord::released)) {
      return true;
    }
  }
  return give_back_locked(chain[0], chain[n - 1]);
}

void Segment::init_block(std::int32_t b) const {
  shmcc_ctrl_t& c = block(b);
  // Everything up to the waiter table, then the table; the layout record and the spare words
  // keep whatever the previous user left, which nobody reads before writing.
  c.lock = 0;
  c.counter = 0;
  c.kernel_waiter[0] = c.kernel_waiter[1] = 0;
  c.mode = 0;
  c.export_handle = no_export;
  store64(c.export_address, 0);
  store64(c.buffer_address, 0);
  store64(c.data_length, 0);
  c.spare_56 = 0;
  c.taken = 0;
  c.barrier_word = barrier_released;
  c.kernel_flag[0] = c.kernel_flag[1] = 0;
  std::memset(c.task_mask, 0, sizeof c.task_mask);
  std::memset(c.waiter_ids, 0, sizeof c.waiter_ids);
  // The tag last, so that a task that sees the block free sees the rest set up.
  word(c.tag).store(std::uint32_t(TagWord::free), std::memory_order_release);
}

}  // namespace mpi::coll::shm
