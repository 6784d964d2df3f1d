// What a task keeps of each peer: the receive side of every source and the send side towards
// every destination, with the send tokens and the pending cancel images. Both arrays are indexed
// by task and guarded by the TAVO lock.
#pragma once

#include <cstdint>

namespace [[gnu::visibility("hidden")]] tavo {

struct recv_handle_t;

// A cancel request or answer, as the control-message handler keeps it until its completion
// handler has copied it (a nonzero handle marks the slot busy).
struct cancel_image_t {
  std::uint16_t answer;
  std::uint16_t source;
  std::uint16_t kind;
  std::uint16_t context;
  std::uint32_t sequence;
  std::uint64_t handle;
};

struct ip_state_t {
  cancel_image_t cancel;  // a cancel request from this source (answer 0)
  std::uint8_t on_node;   // 1 when the task shares this node
  std::uint32_t last_in_order;
  std::int32_t out_of_order_count;
  recv_handle_t* out_of_order;  // the held message with the lowest sequence number
};

struct op_state_t {
  cancel_image_t cancel;  // a cancel answer from this destination
  std::uint32_t last_sequence_sent;
  std::int32_t send_tokens;
  std::int32_t tokens_owed;
  std::int32_t early_arrivals_held;
  std::int32_t token_starvation;
};

extern ip_state_t* ipState;
extern op_state_t* opState;

extern std::int32_t mpid_tfctrl_enabled;  // send tokens per peer
extern std::int32_t tavo_tfctrl_hwmark;   // owed + held at which tokens go back

inline constexpr std::int32_t max_piggyback_tokens = 15;

// Takes up to 15 owed tokens of `task` for a header.
inline std::uint32_t take_piggyback(int task) {
  op_state_t& p = opState[task];
  const std::int32_t n =
      p.tokens_owed < max_piggyback_tokens ? p.tokens_owed : max_piggyback_tokens;
  p.tokens_owed -= n;
  return static_cast<std::uint32_t>(n);
}

// The tokens of a source are due when some are owed and owed plus held reach the mark.
inline bool tokens_due(int task) {
  const op_state_t& p = opState[task];
  return p.tokens_owed != 0 && p.tokens_owed + p.early_arrivals_held >= tavo_tfctrl_hwmark;
}

// Sequence numbers wrap; `a` is beyond `b` when the signed difference says so.
inline bool seq_beyond(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

}  // namespace gnu::visibility("hidden")]]tavo
