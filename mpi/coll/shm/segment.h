// The node's shared-memory segment: a header with the pool of control blocks, and the blocks
// themselves, each a few words that the tasks of a node synchronize on followed by a scratch
// buffer. The segment is shared by processes, so every word is named here once, with its offset
// asserted; words that several tasks touch are read and written through 32-bit atomics.
//
// The pool lists change only under `pool_lock`. A block's words belong to its owner, which changes
// them under the block's `lock`; others only read them, or raise `counter` under that lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mpi::coll::shm {

inline constexpr std::int64_t segment_bytes = 268435456;  // 256 MiB per node
inline constexpr std::int64_t pool_bytes = 268435424;     // what the blocks and lists may use
inline constexpr std::int64_t block_header_bytes = 1184;  // words before the scratch buffer
inline constexpr std::int64_t block_tail_bytes = 4;       // after it, unused
inline constexpr std::int64_t list_entry_bytes = 4;       // one `next` word per block
inline constexpr std::int32_t end_of_list = -1;

//  0        20         24          28          32
// | reserved | pool_lock | free_head | used_head | next[max_ctrl] | blocks ...
struct shmcc_segment_t {
  std::uint32_t reserved[5];
  std::uint32_t pool_lock;
  std::int32_t free_head;
  std::int32_t used_head;
};
static_assert(sizeof(shmcc_segment_t) == 32 && offsetof(shmcc_segment_t, pool_lock) == 20 &&
              offsetof(shmcc_segment_t, used_head) == 28);

// The block's progress word. Algorithms publish the negative message tag of their call in it.
enum class TagWord : std::uint32_t { free = 0, claimed = 1, released = 2 };

// What a published block carries (the mode word).
enum class Mode : std::uint32_t { none = 0, by_message = 1, in_scratch = 2, exported = 3 };

inline constexpr std::int32_t barrier_released = -100;
inline constexpr std::int32_t barrier_arrived = -99;
inline constexpr std::int32_t no_export = -1;
inline constexpr int layout_record_bytes = 64;
inline constexpr int waiter_slots = 128;

// One control block. Blocks follow each other at 1188 + buffer-size bytes, so a block is only
// 4-byte aligned: 64-bit words are pairs of 32-bit ones, read and written with `load64`/`store64`
// while the owner holds the lock, and published by the release store of `tag`.
struct shmcc_ctrl_t {
  std::uint32_t lock;
  std::uint32_t tag;
  std::uint32_t counter;
  std::uint32_t reserved_12;
  std::uint32_t kernel_waiter[2];
  std::uint32_t mode;
  std::int32_t export_handle;
  std::uint32_t export_address[2];
  std::uint32_t buffer_address[2];
  std::uint32_t data_length[2];  // bytes, or the chunks a broadcast leader has published
  std::uint32_t spare_56;
  std::uint8_t layout_record[layout_record_bytes];
  std::uint32_t spare_124;
  std::uint32_t taken;
  std::int32_t barrier_word;
  std::uint32_t kernel_flag[2];
  std::uint32_t task_mask[4];
  std::uint32_t waiter_ids[2 * waiter_slots];
  std::byte scratch[4];  // the buffer runs on for the segment's buffer size
};
static_assert(alignof(shmcc_ctrl_t) == 4);
static_assert(offsetof(shmcc_ctrl_t, mode) == 24 && offsetof(shmcc_ctrl_t, export_handle) == 28 &&
              offsetof(shmcc_ctrl_t, export_address) == 32 &&
              offsetof(shmcc_ctrl_t, buffer_address) == 40 &&
              offsetof(shmcc_ctrl_t, data_length) == 48 &&
              offsetof(shmcc_ctrl_t, layout_record) == 60 && offsetof(shmcc_ctrl_t, taken) == 128 &&
              offsetof(shmcc_ctrl_t, barrier_word) == 132 &&
              offsetof(shmcc_ctrl_t, task_mask) == 144 &&
              offsetof(shmcc_ctrl_t, waiter_ids) == 160 &&
              offsetof(shmcc_ctrl_t, scratch) == block_header_bytes);

// Shared words are accessed through these, never as plain fields.
inline std::atomic_ref<std::uint32_t> word(std::uint32_t& w) { return std::atomic_ref{w}; }
inline std::atomic_ref<std::int32_t> word(std::int32_t& w) { return std::atomic_ref{w}; }

inline std::uint64_t load64(const std::uint32_t (&w)[2]) {
  std::uint64_t v;
  std::memcpy(&v, w, sizeof v);
  return v;
}
inline void store64(std::uint32_t (&w)[2], std::uint64_t v) { std::memcpy(w, &v, sizeof v); }

// The geometry of one attached segment.
struct Segment {
  std::byte* base = nullptr;
  std::int32_t max_ctrl = 0;
  std::int64_t buf_size = 0;

  static std::int32_t blocks_for(std::int64_t buf_size) {
    return std::int32_t(pool_bytes /
                        (buf_size + block_header_bytes + list_entry_bytes + block_tail_bytes));
  }
  std::int64_t block_stride() const { return block_header_bytes + block_tail_bytes + buf_size; }
  shmcc_segment_t& header() const { return *reinterpret_cast<shmcc_segment_t*>(base); }
  std::int32_t& next(std::int32_t b) const {
    return reinterpret_cast<std::int32_t*>(base + sizeof(shmcc_segment_t))[b];
  }
  shmcc_ctrl_t& block(std::int32_t b) const {
    return *reinterpret_cast<shmcc_ctrl_t*>(base + sizeof(shmcc_segment_t) +
                                            list_entry_bytes * max_ctrl + b * block_stride());
  }
  // Creation: every block free, in index order.
  void format() const;

  // The node's first task takes n consecutive free blocks into `out`, moving them to the front of
  // the used list; false, with the lists unchanged, when fewer than n are free.
  bool claim(std::int32_t n, std::int32_t* out) const;
  // Unlinks the chain first .. last from the used list and pushes it on the free list; the caller
  // holds `pool_lock`. False when the chain is not on the used list.
  bool give_back_locked(std::int32_t first, std::int32_t last) const;
  bool give_back(std::int32_t first, std::int32_t last) const;
  // A task gives up its own block of a node chain; the last of the node returns the chain. False
  // when the chain is missing from the used list.
  bool release(const std::int32_t* chain, std::int32_t n, std::int32_t own) const;
  // The state a claim leaves a block in, before any collective uses it.
  void init_block(std::int32_t b) const;
};

// The broadcast's chunk: an eighth of the scratch buffer, so that eight chunks are in flight.
inline std::int64_t segment_chunk(const Segment& s) { return s.buf_size / 8; }

// The pool's spin lock, and a block's: taken by compare-and-swap, giving the processor away
// between tries so that more tasks than cores still make progress.
void take_lock(std::uint32_t& lock);
void clear_lock(std::uint32_t& lock);

class LockGuard {
 public:
  explicit LockGuard(std::uint32_t& lock) : lock_(lock) { take_lock(lock_); }
  ~LockGuard() { clear_lock(lock_); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  std::uint32_t& lock_;
};

}  // namespace mpi::coll::shm
