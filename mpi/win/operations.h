// The origin side of put, get and accumulate: the dispatcher that batches small operations, runs
// those on the own window locally and sends the others, one active message each. All run with
// the global lock and the window mutex held, and release both around transfers and waits.
#pragma once

#include <cstdint>

#include "mpi/win/window_state.h"

namespace mpi::win {

// One operation as the dispatcher sees it.
struct Operation {
  OpKind kind;
  std::uint64_t origin_addr;
  std::int64_t origin_count;
  int origin_type;
  int target_rank;
  std::int64_t target_disp;
  std::int64_t target_count;
  int target_type;
  int op;  // -1 for put and get
};

int RMA_ops(Entry& call, WinHold& hold, win_state_t& s, const Operation& a);

// A prepared origin handle to its target: waits for the post or grant, counts it and sends it.
int RMA_ops_remote(Entry& call, WinHold& hold, win_state_t& s, rma_msg_handle_t& h);

// Data between the own window and an origin buffer. `direct` layouts are registered programs of
// a batch (target offsets from the window's base), else the layouts of the two datatypes.
int RMA_ops_local(Entry& call, WinHold& hold, win_state_t& s, OpKind kind,
                  std::uint64_t origin_addr, std::int64_t origin_count,
                  vorn::vorn_layout_t origin_layout, std::uint64_t target_offset,
                  std::int64_t target_count, vorn::vorn_layout_t target_layout, bool direct);

// Sends every batched pair of the window; 0 or an MPI error code.
int concat_flush(Entry& call, WinHold& hold, win_state_t& s);

// The transport's datatype hooks for the batch generator.
extern const BatchTypes batch_types;

}  // namespace mpi::win
