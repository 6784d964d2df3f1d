// The reply headers of gets that a target is answering: the 8-byte header of a reply must stay
// put until the reply's send completes. A pool of 2048 serves all windows of the task; beyond it a
// reply gets a heap buffer, so replies never run out. Guarded by the window mutex.
#pragma once

#include <cstdint>

#include "mpi/win/wire.h"

namespace mpi::win {

inline constexpr int reply_pool_entries = 2048;

// The pool lives from the first window's creation to the last one's free.
void get_replies_open();
void get_replies_close();

struct ReplyBuffer {
  std::uint64_t token;  // a pool index, or the heap buffer's address
  bool heap;
  rma_reply_hdr_t* header;
};
ReplyBuffer take_reply();
void give_back_reply(std::uint64_t token, bool heap);

}  // namespace mpi::win
