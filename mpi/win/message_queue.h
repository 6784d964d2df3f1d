// The pools of message handles: one for the operations a task sends (origin queue), one for those
// it receives (target queue). A handle carries the operation's header from its issue to its
// completion; its index travels in the messages, so a pool holds at most 65536 handles. Handles
// never move: a pool grows by whole blocks, so a header handed to the transport stays put while
// another thread grows the pool. Guarded by the window mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mpi/win/wire.h"
#include "platform/vorn/vorn.h"

namespace mpi::win {

enum class HandleState : std::uint16_t {
  prepared = 0,
  handed_over = 1,  // to the transport
  finished = 2,
};

inline constexpr std::int32_t list_head = -9;  // the previous link of a list's first handle
inline constexpr std::int32_t list_end = -1;

struct rma_msg_handle_t {
  std::int32_t prev;
  std::int32_t next;
  std::uint16_t index;
  HandleState state;
  std::int32_t origin_count;
  std::uint64_t reply;  // the get reply buffer: an infoTab index, or with heap_reply its address
  rma_data_hdr_t hdr;
  union {
    struct {
      vorn::dgsp_descr_t descr;
      std::uint32_t words[inline_program_words];
    } program;               // the program form up to 25 words
    std::byte* heap_header;  // a longer header, whole, on the heap
  };
  vorn::vorn_layout_t registered;  // a program registered for this operation at the target

  // The header as it travels.
  const void* wire_header() const {
    return hdr.length > program_header_bytes(inline_program_words)
               ? static_cast<const void*>(heap_header)
               : static_cast<const void*>(&hdr);
  }
};
static_assert(sizeof(rma_msg_handle_t) == 264 && offsetof(rma_msg_handle_t, hdr) == 24 &&
              offsetof(rma_msg_handle_t, program) == 88 &&
              offsetof(rma_msg_handle_t, registered) == 256);
// The program form inside the handle is the wire layout: header, description, words.
static_assert(offsetof(rma_msg_handle_t, program) - offsetof(rma_msg_handle_t, hdr) ==
              plain_header_bytes);

inline constexpr std::int32_t handle_block = 128;
inline constexpr std::int32_t max_handles = 65536;

class msg_queue_t {
 public:
  // A first block of free handles.
  msg_queue_t();

  // Every handle free again, in index order: the end of an epoch.
  void reset();

  // A free handle, the pool growing by a block when none is left (fatal beyond 65536).
  rma_msg_handle_t& get();
  // Releases the layouts the handle holds and its heap header, and puts it back.
  void free(rma_msg_handle_t& h);

  rma_msg_handle_t& at(int index) {
    return blocks_[std::size_t(index / handle_block)][index % handle_block];
  }
  std::int32_t free_count() const { return free_count_; }
  const std::int32_t* free_count_word() const { return &free_count_; }
  std::int32_t capacity() const { return capacity_; }

 private:
  void link_free(std::int32_t from, std::int32_t to);

  std::vector<std::unique_ptr<rma_msg_handle_t[]>> blocks_;
  std::int32_t capacity_ = 0;
  std::int32_t used_head_ = list_end;
  std::int32_t used_tail_ = list_end;
  std::int32_t free_count_ = 0;  // read by a wait for free handles without the mutex
  std::int32_t free_head_ = list_end;
};

// Releases one reference on a layout (fatal on failure); reserve takes one more.
void release_layout(vorn::vorn_layout_t layout);
void reserve_layout(vorn::vorn_layout_t layout);
vorn::vorn_layout_t register_layout(const vorn::dgsp_descr_t& descr);

}  // namespace mpi::win
