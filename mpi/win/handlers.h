// The transport's handlers of one-sided data, run on its own threads in interrupt mode or inside
// any thread's poll: the header handler that receives every operation header and get reply, the
// completion handler that finishes an operation once its data are placed (and sends a get's data
// back), and the send-completion handler. Each takes the window mutex for its whole run, releasing
// it only around a transfer.
#pragma once

#include <cstring>

#include "mpi/win/window_state.h"

namespace mpi::win {

void* RMA_recv(int* handle, void* header, std::uint32_t* header_length, vorn::vorn_msg_info_t* info,
               vorn::vorn_completion_handler_t* completion, void** argument);
void RMA_complete_recv(int* handle, void* argument, vorn::vorn_completion_info_t* info);
void RMA_complete_send(int* handle, void* argument, vorn::vorn_completion_info_t* info);

inline void* pack_argument(std::uint16_t index, int context, Side side) {
  const CompletionArg a{.index = index, .zero = 0, .context = std::uint16_t(context), .side = side};
  void* p;
  std::memcpy(&p, &a, sizeof a);
  return p;
}
inline CompletionArg unpack_argument(void* p) {
  CompletionArg a;
  std::memcpy(&a, &p, sizeof a);
  return a;
}

// Grants what the lock queue of the window allows (passive target); the window mutex is held and
// released around each grant's transfer.
void kick_locks(win_state_t& s, WinHold& hold);

}  // namespace mpi::win
