/*
 * Manages handles as two doubly linked lists of indices, free and used, over blocks that are added
 * and never moved. get takes the head of the free list and appends it to the used list; free
 * releases what the handle owns and pushes it back on the free head. Each change of the lists also
 * publishes the free count.
 */
#include "mpi/win/message_queue.h"

#include <atomic>
#include <cstdlib>

#include "mpi/win/window_state.h"

namespace mpi::win {

namespace {

// The count is a plain integer that a waiting thread reads without the mutex, so it is written
// through an atomic reference with release order.
void store_count(std::int32_t& word, std::int32_t value) {
  std::atomic_ref<std::int32_t>(word).store(value, std::memory_order_release);
}

}  // namespace

void release_layout(vorn::vorn_layout_t layout) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::release_layout;
  cmd.release_layout.layout = layout;
  if (vorn::VORN_Util(transport(), &cmd) != 0) win_fatal(__LINE__);
}

void reserve_layout(vorn::vorn_layout_t layout) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::reserve_layout;
  cmd.reserve_layout.layout = layout;
  if (vorn::VORN_Util(transport(), &cmd) != 0) win_fatal(__LINE__);
}

vorn::vorn_layout_t register_layout(const vorn::dgsp_descr_t& descr) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::register_layout;
  cmd.register_layout.descr = &descr;
  if (vorn::VORN_Util(transport(), &cmd) != 0) win_fatal(__LINE__);
  return cmd.register_layout.layout;
}

msg_queue_t::msg_queue_t() {
  blocks_.push_back(std::make_unique<rma_msg_handle_t[]>(handle_block));
  capacity_ = handle_block;
  reset();
}

// Makes [from, to) the whole free list, so the old one must be empty or covered by the range. For
// 128 to 256, handle 128 gets prev -9 and handle 255 gets next -1.
void msg_queue_t::link_free(std::int32_t from, std::int32_t to) {
  for (std::int32_t i = from; i < to; ++i) {
    rma_msg_handle_t& h = at(i);
    h.prev = i == from ? list_head : i - 1;
    h.next = i + 1 < to ? i + 1 : list_end;
    h.index = std::uint16_t(i);
    h.state = HandleState::prepared;
  }
  free_head_ = from;
}

// Only relinks: layouts and heap headers are released by free, so operations must have finished
// before this.
void msg_queue_t::reset() {
  link_free(0, capacity_);
  used_head_ = used_tail_ = list_end;
  store_count(free_count_, capacity_);
}

rma_msg_handle_t& msg_queue_t::get() {
  if (free_head_ == list_end) {
    if (capacity_ + handle_block > max_handles) win_fatal(__LINE__, capacity_);
    // An empty list with a count other than zero means the bookkeeping is broken, so growing stops
    // here.
    if (free_count_ != 0) win_fatal(__LINE__, free_count_);
    blocks_.push_back(std::make_unique<rma_msg_handle_t[]>(handle_block));
    link_free(capacity_, capacity_ + handle_block);
    capacity_ += handle_block;
    store_count(free_count_, handle_block);
  }
  const std::int32_t i = free_head_;
  rma_msg_handle_t& h = at(i);
  free_head_ = h.next;
  if (free_head_ != list_end) {
    at(free_head_).prev = list_head;
  } else if (free_count_ != 1) {
    win_fatal(__LINE__, free_count_);
  }
  h.prev = used_tail_ == list_end ? list_head : used_tail_;
  if (used_tail_ == list_end) {
    used_head_ = i;
  } else {
    at(used_tail_).next = i;
  }
  used_tail_ = i;
  h.next = list_end;
  h.state = HandleState::prepared;
  h.registered = nullptr;
  h.reply = 0;
  h.hdr = {};
  h.heap_header = nullptr;
  store_count(free_count_, free_count_ - 1);
  return h;
}

void msg_queue_t::free(rma_msg_handle_t& h) {
  if (h.hdr.flags & data_flag::owns_origin) release_layout(h.hdr.origin_layout);
  if (h.registered) release_layout(h.registered);
  if (h.hdr.flags & data_flag::owns_target) release_layout(h.hdr.target_layout);
  h.registered = nullptr;
  // The length decides whether the union holds a heap pointer or an inline program, so it must
  // still be intact here and is zeroed only afterwards.
  if (h.hdr.length > program_header_bytes(inline_program_words)) std::free(h.heap_header);
  h.hdr.flags = 0;
  h.hdr.length = 0;

  const std::int32_t i = h.index;
  if (h.prev == list_head) {
    used_head_ = h.next;
  } else {
    at(h.prev).next = h.next;
  }
  if (h.next == list_end) {
    // The two ends use different markers: a first handle has prev -9, but an empty list's tail
    // must be -1.
    used_tail_ = h.prev == list_head ? list_end : h.prev;
  } else {
    at(h.next).prev = h.prev;
  }
  h.prev = list_head;
  h.next = free_head_;
  if (free_head_ != list_end) at(free_head_).prev = i;
  free_head_ = i;
  store_count(free_count_, free_count_ + 1);
}

}  // namespace mpi::win
