// What two tasks' transport layers say to each other: the user headers of the active messages,
// the header-handler numbers they go to and the control kinds. Both ends run this library on the
// same machine type, so fields are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace [[gnu::visibility("hidden")]] tavo {

// The first 16 bits of every header:
//
//  15        12   11    10                              0
// | returned tokens | contig | context id (4..2047) or kind |
struct HeaderWord {
  static constexpr std::uint16_t kind_mask = 0x07ff;
  static constexpr std::uint16_t contiguous_bit = 0x0800;
  static constexpr int tokens_shift = 12;
  static constexpr std::uint32_t max_tokens = 15;

  static constexpr std::uint16_t kind(std::uint16_t w) { return w & kind_mask; }
  static constexpr bool contiguous(std::uint16_t w) { return (w & contiguous_bit) != 0; }
  static constexpr std::uint32_t tokens(std::uint16_t w) { return w >> tokens_shift; }
  static constexpr std::uint16_t with_tokens(std::uint16_t w, std::uint32_t n) {
    return static_cast<std::uint16_t>((w & ~(0xf << tokens_shift)) | (n << tokens_shift));
  }
};

// Kinds in the low 11 bits. Data messages carry their context there (above 3).
enum class Kind : std::uint16_t {
  ack = 0,        // control: acknowledgement of a rendezvous request
  rndv_data = 1,  // data: rendezvous data addressed to a receive handle
  token_return = 2,
  cancel = 3,
};
inline constexpr std::uint16_t first_data_context = 4;
inline constexpr int context_count = 2048;

constexpr bool is_data_context(std::uint16_t kind) { return kind >= first_data_context; }

// The protocol word: 0 eager; above 2 the address of a handle. 1 and 2 are never sent, and a
// receiver treats them as the arrival handlers say.
inline constexpr std::uint64_t eager = 0;
inline constexpr std::uint64_t protocol_reserved_1 = 1;
inline constexpr std::uint64_t protocol_reserved_2 = 2;
constexpr bool is_rendezvous(std::uint64_t protocol) { return protocol > protocol_reserved_2; }

struct msg_header_t {
  std::uint16_t word;
  std::uint8_t reserved;
  std::uint8_t ready;  // 1 when sent in ready mode
  std::uint32_t sequence;
  std::uint64_t protocol;
  std::int32_t tag;
  std::uint32_t extra;  // handed to the receiver's status untouched
};
static_assert(sizeof(msg_header_t) == 24 && offsetof(msg_header_t, ready) == 3 &&
              offsetof(msg_header_t, sequence) == 4 && offsetof(msg_header_t, protocol) == 8 &&
              offsetof(msg_header_t, tag) == 16 && offsetof(msg_header_t, extra) == 20);

// A rendezvous request: the data header and what the receiver needs before the data come.
struct rndv_header_t {
  msg_header_t msg;
  std::uint64_t length;
  std::uint16_t reserved0;
  std::uint16_t source;
  std::uint32_t reserved1;  // receivers ignore bytes 32 to 39
};
static_assert(sizeof(rndv_header_t) == 40 && offsetof(rndv_header_t, length) == 24 &&
              offsetof(rndv_header_t, source) == 34);

enum class CancelAnswer : std::uint32_t { request = 0, done = 1, failed = 2 };

// Acknowledgements, token returns and cancels.
struct ctl_header_t {
  std::uint16_t word;  // kind 0, 2 or 3; bit 11 (kind 0): both ends contiguous
  std::uint16_t source;
  std::uint32_t tokens;       // kind 2
  std::uint64_t recv_handle;  // kind 0: what the data must name
  std::uint64_t send_handle;  // kind 0: from the request; kind 3: the send concerned
  std::uint32_t sequence;     // kind 3
  CancelAnswer answer;        // kind 3
  std::uint16_t context;      // kind 3, low 11 bits
  std::uint8_t zero[14];
};
static_assert(sizeof(ctl_header_t) == 48 && offsetof(ctl_header_t, source) == 2 &&
              offsetof(ctl_header_t, tokens) == 4 && offsetof(ctl_header_t, recv_handle) == 8 &&
              offsetof(ctl_header_t, send_handle) == 16 && offsetof(ctl_header_t, sequence) == 24 &&
              offsetof(ctl_header_t, answer) == 28 && offsetof(ctl_header_t, context) == 32);

// Header-handler numbers; the layer above takes the numbers from `next_free_handler` on.
enum class Handler : int { recv = 1, recv_vec = 2, recv_ack = 3, recv_lw = 4, test = 5 };
inline constexpr int next_free_handler = 6;
inline constexpr std::uint32_t probe_header_bytes = 8;

}  // namespace gnu::visibility("hidden")]]tavo
