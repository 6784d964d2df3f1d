/*
 * Hands out reply headers from a fixed pool through a stack of free indices, and from the heap
 * when the stack is empty or no pool is open. The token and heap flag from take_reply must come
 * back together to give_back_reply, since the token alone does not tell an index from an address.
 */
#include "mpi/win/get_replies.h"

#include <memory>
#include <new>
#include <vector>

#include "mpi/win/window_state.h"

namespace mpi::win {

namespace {

struct ReplyPool {
  // Never resized after construction, so header pointers into it stay valid while the pool lives.
  std::vector<rma_reply_hdr_t> entries = std::vector<rma_reply_hdr_t>(reply_pool_entries);
  std::vector<std::int32_t> free_list;  // a stack of free indices

  ReplyPool() {
    free_list.reserve(reply_pool_entries);
    for (int i = reply_pool_entries - 1; i >= 0; --i) free_list.push_back(i);
  }
};

std::unique_ptr<ReplyPool> pool;

}  // namespace

void get_replies_open() {
  if (!pool) pool = std::make_unique<ReplyPool>();
}

void get_replies_close() { pool.reset(); }

ReplyBuffer take_reply() {
  if (pool && !pool->free_list.empty()) {
    const std::int32_t i = pool->free_list.back();
    pool->free_list.pop_back();
    pool->entries[std::size_t(i)] = {};
    return {std::uint64_t(i), false, &pool->entries[std::size_t(i)]};
  }
  auto* h = new (std::nothrow) rma_reply_hdr_t{};
  if (h == nullptr) win_fatal(__LINE__);
  return {std::uint64_t(reinterpret_cast<std::uintptr_t>(h)), true, h};
}

void give_back_reply(std::uint64_t token, bool heap) {
  if (heap) {
    delete reinterpret_cast<rma_reply_hdr_t*>(std::uintptr_t(token));
  } else if (pool) {
    pool->free_list.push_back(std::int32_t(token));
  }
}

}  // namespace mpi::win
