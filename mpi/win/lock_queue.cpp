/*
 * Keeps lock requests in one array threaded by two index lists, the queue and the free entries,
 * which share the `link` field. The grant test is separate from the list and changes only the
 * count.
 */
#include "mpi/win/lock_queue.h"

#include "mpi/win/wire.h"

namespace mpi::win {

rma_lock_queue_t::rma_lock_queue_t(int n) : entries_(std::size_t(n)) {
  for (int i = 0; i < n; ++i) entries_[std::size_t(i)].link = i + 1 < n ? i + 1 : -1;
  free_head_ = n > 0 ? 0 : -1;
}

int rma_lock_queue_t::insert(const rma_lock_req_t& req, bool at_tail) {
  const int i = free_head_;
  if (i < 0) return -1;
  rma_lock_req_t& e = entries_[std::size_t(i)];
  // Read the free link before `e = req` overwrites it.
  free_head_ = e.link;
  e = req;
  if (at_tail) {
    e.link = -1;
    if (tail_ < 0) {
      head_ = i;
    } else {
      entries_[std::size_t(tail_)].link = i;
    }
    tail_ = i;
  } else {
    e.link = head_;
    head_ = i;
    if (tail_ < 0) tail_ = i;
  }
  return i;
}

void rma_lock_queue_t::remove(int i, int prev) {
  rma_lock_req_t& e = entries_[std::size_t(i)];
  if (prev < 0) {
    head_ = e.link;
  } else {
    entries_[std::size_t(prev)].link = e.link;
  }
  // Removing the only entry has prev -1, which leaves the tail empty too.
  if (tail_ == i) tail_ = prev;
  e.link = free_head_;
  free_head_ = i;
}

// Changes `count` only when it returns true. An unlock turns -1 into 0 and 3 into 2; an exclusive
// request needs exactly 0.
bool lock_grantable(std::int32_t command, std::int32_t& count, std::int32_t done,
                    std::int32_t expected) {
  switch (Command(command)) {
    case Command::lock_shared:
      if (count == exclusive_held) return false;
      ++count;
      return true;
    case Command::lock_exclusive:
      if (count != 0) return false;
      count = exclusive_held;
      return true;
    case Command::unlock:
      if (done < expected) return false;
      count = count == exclusive_held ? 0 : count - 1;
      return true;
    default: return true;
  }
}

win_lock_t::win_lock_t(int n)
    : lock_slots(std::size_t(n), rma_lock_slot_t{.state = SlotState::free}),
      unlock_slots(std::size_t(n), rma_lock_slot_t{.state = SlotState::free}),
      unlock_acks(std::make_unique<std::atomic<std::int32_t>[]>(std::size_t(n))),
      queue(n) {}

}  // namespace mpi::win
