// The layer's request handles: send handles, receive handles (which are also the records of
// early arrivals), the completion status and the callback record. Handles come from the pools
// "shandles" and "rhandles", or are local records of a blocking call. Every field is guarded by
// the TAVO lock, except where a comment says a word is read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/vorn/vorn.h"
#include "tavo/queue.h"
#include "tavo/wire_headers.h"

namespace [[gnu::visibility("hidden")]] tavo {

using tavo_type_t = vorn::vorn_layout_t;
struct waiter_t;
struct uhandler_t;

// A callback gets the address of its callback record's handle word, which a wait may clear.
using tavo_callback_t = void (*)(std::uint64_t* handle_slot);

inline constexpr std::uint64_t eye_catcher = 0x57354a51;  // "QJ5W" in the low bytes

enum class HandleKind : std::uint32_t { send = 0, recv = 1 };

// The state word. Waits and tests read it without the lock (a single aligned load).
enum class State : std::int32_t { pending = 0, done = 1, cancelled = 2, inactive = 3 };

// Bit masks of the flags word.
namespace hflag {
inline constexpr std::uint32_t holds_block = 1u << 0;      // a block of the attached buffer
inline constexpr std::uint32_t release_on_done = 1u << 1;  // back to the pool at completion
inline constexpr std::uint32_t cancel_pending = 1u << 2;
}  // namespace hflag

enum class Mode : std::int32_t { standard = 0, ready = 1, synchronous = 2, buffered = 3 };

// The null peer: sends to it complete at once, receives from it get an empty message.
inline constexpr int null_peer = -3;
inline constexpr int any_source = -1;
inline constexpr int any_tag = -1;

// Fields that send and receive handles share, in this order.
struct handle_common_t : mpid_queue_t {
  std::uint64_t eye;
  tavo_type_t layout;
  HandleKind kind;
  State state;
  std::uint32_t persistent;
  std::uint32_t flags;
  void* user_buffer;
  std::int64_t count;
  std::int64_t progress;
  void* data;
  std::uint8_t reported;
  std::uint8_t light_weight;  // receive: 0, 1 a light-weight arrival, 2 in place, completion due
  std::uint8_t callback_started;
  std::uint32_t being_waited;
  waiter_t* waiter;
  tavo_callback_t callback;
  std::uint64_t cb_word[2];
  uhandler_t* callback_record;

  // State, flags, callback-started and being-waited are written under the lock but read by the
  // tests without it, so every access is atomic; the rest of the record is plain.
  bool is_recv() const { return kind == HandleKind::recv; }
  State st() const { return load(state); }
  void set_state(State s) { store(state, s); }
  std::uint32_t flag_bits() const { return load(flags); }
  bool has(std::uint32_t bit) const { return (load(flags) & bit) != 0; }
  void set_flag(std::uint32_t bit) { store(flags, load(flags) | bit); }
  void clear_flag(std::uint32_t bit) { store(flags, load(flags) & ~bit); }
  void set_flags(std::uint32_t bits) { store(flags, bits); }
  bool started() const { return load(callback_started) == 1; }
  void set_started(std::uint8_t v) { store(callback_started, v); }
  bool waited() const { return load(being_waited) != 0; }
  void set_waited(std::uint32_t v) { store(being_waited, v); }

 private:
  template <class T>
  static T load(const T& w) {
    return std::atomic_ref<T>(const_cast<T&>(w)).load(std::memory_order_acquire);
  }
  template <class T>
  static void store(T& w, T v) {
    std::atomic_ref<T>(w).store(v, std::memory_order_release);
  }
};

struct send_handle_t : handle_common_t {
  std::uint32_t sequence;
  std::int32_t peer;
  Mode mode;
  void* buffer_block;
  std::uint32_t phase;
  send_handle_t* linked;  // buffered: the user handle's shadow, or the shadow's user handle
  rndv_header_t header;   // built in place; the rendezvous tail travels only with a request
  std::uint32_t receiver_contiguous;
  std::uint32_t layout_reserved;
  std::uint32_t token_spent;  // an eager send that took a token (a cancel gives it back)
};

// Rendezvous phase of a send.
enum class Phase : std::uint32_t { requested = 0, acknowledged = 1, pushing = 2, complete = 3 };

struct recv_handle_t : handle_common_t {
  void* ea_buffer;
  std::int64_t ea_length;
  std::uint32_t extra;
  std::uint16_t context;
  std::uint8_t ready;
  std::int32_t want_source;
  std::int32_t want_tag;
  std::int64_t want_bytes;
  std::int32_t source;
  std::int32_t tag;
  std::uint32_t sequence;
  std::int64_t length;
  std::uint64_t sender_handle;
  std::int32_t return_code;
  std::uint32_t sender_contiguous;
  std::uint32_t layout_reserved;
  std::uint32_t matched;
  recv_handle_t* link;  // an arrival still landing and the receive that took it name each other
  recv_handle_t* ooo_next;
  recv_handle_t* ooo_prev;
  std::int64_t rndv_length;
  std::uint8_t header_done;
  std::uint8_t in_order;
  std::uint8_t superseded;
  std::uint8_t header_byte;
  std::uint8_t holds_ack_slot;  // counted in requests_pending; its data's arrival frees it
};

// The completion status, owned by the caller.
enum class StatusState : std::uint32_t { inactive = 0, pending = 1, complete = 2, cancelled = 3 };

struct tavo_status_t {
  std::int32_t source;
  std::int32_t tag;
  std::int64_t bytes;
  std::uint64_t cb_word[2];
  StatusState state;
  std::uint32_t extra;
};
static_assert(sizeof(tavo_status_t) == 40 && offsetof(tavo_status_t, bytes) == 8 &&
              offsetof(tavo_status_t, state) == 32);

// A callback due to run; pool "uhandlers". Guarded by syscallback_mutex while queued.
struct uhandler_t : mpid_queue_t {
  std::uint64_t eye;
  std::uint32_t receive;
  std::uint32_t running;
  std::uint64_t handle;  // the callback gets this word's address
};

inline handle_common_t* as_handle(std::uint64_t word) {
  return reinterpret_cast<handle_common_t*>(static_cast<std::uintptr_t>(word));
}
inline std::uint64_t as_word(const void* h) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}
inline send_handle_t* as_send(handle_common_t* h) { return static_cast<send_handle_t*>(h); }
inline recv_handle_t* as_recv(handle_common_t* h) { return static_cast<recv_handle_t*>(h); }
inline recv_handle_t* as_recv(mpid_queue_t* q) {
  return static_cast<recv_handle_t*>(static_cast<handle_common_t*>(q));
}
inline send_handle_t* as_send(mpid_queue_t* q) {
  return static_cast<send_handle_t*>(static_cast<handle_common_t*>(q));
}

// Whether data in `layout` of `count` items are one block.
inline bool layout_contiguous(tavo_type_t layout, std::int64_t count) {
  return layout->density == vorn::Density::dense ||
         (layout->density == vorn::Density::contiguous && count <= 1);
}

}  // namespace gnu::visibility("hidden")]]tavo
