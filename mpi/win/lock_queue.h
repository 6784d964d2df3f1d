// The passive-target lock of a window at its target: the request slots that hold a request from
// its arrival to its queuing, and the queue from which grants are made. Unlock requests enter at
// the head and are considered first; a shared request behind a waiting exclusive one is granted
// when the count allows. Guarded by the window mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace mpi::win {

enum class SlotState : std::uint32_t { in_use = 0, free = 1 };

struct rma_lock_slot_t {
  SlotState state;
  std::uint32_t command;  // Command::lock_exclusive, lock_shared or unlock
  std::uint32_t origin_task;
  std::uint32_t target_rank;
  std::uint32_t origin_rank;
  std::uint32_t context;
};
static_assert(sizeof(rma_lock_slot_t) == 24);

struct rma_lock_req_t {
  std::int32_t link;
  std::int32_t command;
  std::int32_t origin_task;
  std::int32_t origin_rank;
  std::int32_t target_rank;
  std::int32_t context;
};
static_assert(sizeof(rma_lock_req_t) == 24);

// An origin has at most one request queued at a time (it unlocks only after its grant), so n
// entries never run out.
class rma_lock_queue_t {
 public:
  explicit rma_lock_queue_t(int n);
  // The entry index, or -1 when no entry is free.
  int insert(const rma_lock_req_t& req, bool at_tail);
  int head() const { return head_; }
  const rma_lock_req_t& at(int i) const { return entries_[std::size_t(i)]; }
  // Unlinks entry `i` whose predecessor is `prev` (-1 at the head) and frees it.
  void remove(int i, int prev);

 private:
  std::vector<rma_lock_req_t> entries_;
  std::int32_t head_ = -1;
  std::int32_t tail_ = -1;
  std::int32_t free_head_ = 0;
};

// The lock count: 0 free, -1 held exclusively, n > 0 shared by n origins.
inline constexpr std::int32_t exclusive_held = -1;

// Whether the request may be granted now, and if so the count it leaves. An unlock is refused
// while the origin's operations are not all done.
bool lock_grantable(std::int32_t command, std::int32_t& count, std::int32_t done,
                    std::int32_t expected);

struct win_lock_t {
  std::int32_t lock_count = 0;
  std::vector<rma_lock_slot_t> lock_slots;                   // [origin] lock requests
  std::vector<rma_lock_slot_t> unlock_slots;                 // [origin] unlock requests
  std::unique_ptr<std::atomic<std::int32_t>[]> unlock_acks;  // [target], odd while waiting
  rma_lock_queue_t queue;

  explicit win_lock_t(int n);
};

}  // namespace mpi::win
