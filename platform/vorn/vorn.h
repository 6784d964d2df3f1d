// VORN: the active-message transport under the point-to-point engine. A sender hands over a user
// header, optional data (contiguous bytes, or gathered by a registered data-layout program) and a
// header-handler number; the receiver's handler of that number runs with the header and tells
// where the data go, and a completion handler runs once they have been placed. Within a node the
// messages travel through shared memory (a task's messages to itself included), between nodes over
// TCP.
//
// Delivery is reliable, exactly once and in order per pair of tasks, across all transfer types and
// handlers. A message's completion handler runs once, after all its data are placed and before the
// next header handler for a message of the same source. All handlers of a task run under one lock,
// the dispatch lock, which also makes accumulates atomic; it is recursive, and handlers may call
// VORN_Xfer, VORN_Send_hint, VORN_Util, VORN_Qenv and VORN_Senv. VORN_Send_hint, VORN_Util,
// VORN_Qenv and VORN_Senv never take the dispatch lock and never poll: they are safe from any
// thread under any lock.
//
// Handlers run inside VORN_Msgpoll and VORN_Probe, or, in interrupt mode, on the transport's own
// dispatch thread. Nothing arrives inside VORN_Xfer.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace [[gnu::visibility("hidden")]] vorn {

// ---------------------------------------------------------------------------------------------
// Results. 0 is success; the transport's own codes lie in 400 to 900, and VORN_Msg_string gives
// their texts.

enum class Err : int {
  ok = 0,
  not_initialized = 401,      // no VORN_Init yet, or VORN_Term has run
  bad_handle = 402,           // not the handle VORN_Init returned
  already_initialized = 403,  // a second VORN_Init
  bad_task = 404,             // target task outside the job
  bad_handler = 405,          // handler number outside 1 to max_handlers, or a null handler
  bad_argument = 406,         // a null pointer or a length that the call cannot take
  header_too_long = 407,      // a type 1, 7 or 9 header above max_header bytes
  bad_layout = 408,           // a null, freed or foreign layout handle
  bad_program = 409,          // a layout program that is not well formed
  out_of_bounds = 410,        // pack or unpack would pass the given size
  no_memory = 411,
  bad_query = 412,           // a query or setting that VORN does not know
  bad_command = 413,         // a VORN_Util command that VORN does not know
  start_failed = 414,        // the job's tasks could not be joined at start-up
  peer_lost = 415,           // a peer went away without ending in order
  system_error = 416,        // a system call failed where nothing else can be said
  file_size_limit = 417,     // the file-size limit is below the node's shared-memory file
  type_not_supported = 476,  // a transfer type that VORN does not carry
  not_offered = 477,         // a VORN_Util service that VORN does not give
};

constexpr int code(Err e) { return static_cast<int>(e); }

// ---------------------------------------------------------------------------------------------
// Data-layout programs. A program is an array of 32-bit words; one pass over it places one item.
// Byte offsets are relative to the current base: item j of a transfer has base = buffer + j x
// extent, repetition k of a GOSUB has base = caller's base + offset + k x stride. 64-bit operands
// are little-endian word pairs and need not be 8-byte aligned (an ACCUMULATE is three words long).

enum class Op : std::uint32_t {
  copy = 0,        // {0, -, i64 length, i64 offset}
  mcopy = 1,       // {1, n, n x (i64 offset, i64 length)}
  gosub = 2,       // {2, i32 target, i32 resume, -, i64 repetitions, i64 offset, i64 stride}
  iterate = 3,     // {3, i32 back}: ends one pass of the program it closes
  accumulate = 4,  // {4, operation, datatype}: from here on data are combined, not copied
};

// Instruction lengths in words; an MCOPY has mcopy_words(n).
inline constexpr int copy_words = 6;
inline constexpr int gosub_words = 10;
inline constexpr int iterate_words = 2;
inline constexpr int accumulate_words = 3;
constexpr int mcopy_words(int pairs) { return 2 + 4 * pairs; }

// Words of a GOSUB relative to its opcode. Target and resume are signed word distances from the
// GOSUB: execution continues at resume (10 unless a caller placed the subprogram right behind).
namespace gosub_word {
inline constexpr int target = 1, resume = 2, repetitions = 4, offset = 6, stride = 8;
}

enum class Density : std::int32_t {
  general = 0,     // anything
  contiguous = 1,  // one block per item, items may have gaps between them
  dense = 2,       // one block per item and items touch: count x size bytes at base + left extent
};

// What the layer above compiles and hands to VORN_Util command register_layout; VORN copies it and
// the code. A registered handle points at VORN's copy, whose code pointer is valid.
struct dgsp_descr_t {
  const std::uint32_t* code;
  std::int32_t code_words;
  std::int32_t depth;  // nesting levels, 1 without GOSUB; VORN does not rely on it
  Density density;
  std::int32_t reserved0;
  std::int64_t size;          // data bytes per item
  std::int64_t extent;        // distance between items, may be 0 or negative
  std::int64_t left_extent;   // true lower bound
  std::int64_t right_extent;  // true upper bound
  std::int32_t element_size;  // accumulate: the unit never split between calls; 0 for plain data
  std::int32_t reserved1;
};
static_assert(sizeof(dgsp_descr_t) == 64);
static_assert(offsetof(dgsp_descr_t, code_words) == 8 && offsetof(dgsp_descr_t, depth) == 12 &&
              offsetof(dgsp_descr_t, density) == 16 && offsetof(dgsp_descr_t, size) == 24 &&
              offsetof(dgsp_descr_t, extent) == 32 && offsetof(dgsp_descr_t, left_extent) == 40 &&
              offsetof(dgsp_descr_t, right_extent) == 48 &&
              offsetof(dgsp_descr_t, element_size) == 56);

// A registered layout: the address of VORN's readable copy of its description.
using vorn_layout_t = const dgsp_descr_t*;

// Plain bytes: COPY {1, 0}, ITERATE; size 1, extent 1, dense. Never registered, never freed.
extern const vorn_layout_t VORN_BYTE;

// Combines `bytes` incoming bytes at `in` into `inout`, elements of `datatype` under `operation`,
// and returns the bytes it took (whole elements). VORN calls it with aligned element-sized pieces.
using vorn_accumulate_fn = std::int64_t (*)(void* in, void* inout, std::int64_t bytes, int datatype,
                                            int operation);

// ---------------------------------------------------------------------------------------------
// Start and handlers.

struct vorn_msg_info_t;
struct vorn_completion_info_t;

// Called, under the dispatch lock, once a message's data are placed (receive side) or once the
// sender's data may be reused (send side). info->error is 0 unless the transfer failed.
using vorn_completion_handler_t = void (*)(int* handle, void* argument,
                                           vorn_completion_info_t* info);

// Called, under the dispatch lock, for each arriving message with its whole user header (8-byte
// aligned, writable, *header_length bytes). Returns where the data go: VORN places
// info->place_bytes bytes there by info->place_layout when info->consumed is 0 and a layout is set,
// and discards the rest. *completion and *argument start null; a completion handler set here runs
// once the data are placed, whatever the return flags say.
using vorn_header_handler_t = void* (*)(int* handle, void* header, std::uint32_t* header_length,
                                        vorn_msg_info_t* info,
                                        vorn_completion_handler_t* completion, void** argument);

// Reports what VORN cannot return to a caller: a peer lost without ending in order, say.
using vorn_async_error_handler_t = void (*)(int* handle, int* code, int* type, int* task,
                                            int* source);

enum class AsyncError : int {
  peer_lost = 1,  // *task is the peer; *source is -1
};

// Flags of vorn_init_info_t::flags. Both are asked for by the layer above; VORN is always
// thread-safe and always reports through the handler it is given.
namespace init_flag {
inline constexpr std::uint32_t thread_safe = 0x80000000u;
inline constexpr std::uint32_t report_async_errors = 0x20000000u;
}  // namespace init_flag
inline constexpr std::uint32_t interface_level = 3;

struct vorn_init_info_t {
  std::uint32_t flags;
  std::uint32_t level;  // interface_level
  std::uint64_t reserved0[2];
  vorn_async_error_handler_t error_handler;  // may be null
  std::uint64_t reserved1[3];
};
static_assert(sizeof(vorn_init_info_t) == 56 && offsetof(vorn_init_info_t, level) == 4 &&
              offsetof(vorn_init_info_t, error_handler) == 24);

// Per arriving message, zeroed before the header handler runs.
struct vorn_msg_info_t {
  std::uint64_t data_length;  // in: bytes that travel with the message
  std::uint32_t reserved0;
  std::uint32_t return_flags;  // out: return_flag::completion when a completion handler is given
  std::uint32_t consumed;      // out: 1 when the handler took the data itself (place nothing)
  std::uint32_t reserved1;
  vorn_layout_t place_layout;  // out: how to place the data at the returned address
  std::uint64_t place_bytes;   // out: how many of the data bytes to place
  std::int32_t source;         // in: the sending task
  std::uint32_t reserved2;
  // in: all the data when they are already here (always for type 9 with data), else null; null
  // for length 0. Valid until the handler returns.
  const void* data;
};
static_assert(sizeof(vorn_msg_info_t) == 56);
static_assert(offsetof(vorn_msg_info_t, return_flags) == 12 &&
              offsetof(vorn_msg_info_t, consumed) == 16 &&
              offsetof(vorn_msg_info_t, place_layout) == 24 &&
              offsetof(vorn_msg_info_t, place_bytes) == 32 &&
              offsetof(vorn_msg_info_t, source) == 40 && offsetof(vorn_msg_info_t, data) == 48);

namespace return_flag {
inline constexpr std::uint32_t completion = 2;
}

struct vorn_completion_info_t {
  std::uint32_t reserved;
  std::int32_t error;
};
static_assert(sizeof(vorn_completion_info_t) == 8 && offsetof(vorn_completion_info_t, error) == 4);

// Handler numbers run from 1 to max_handlers.
inline constexpr int max_handlers = 64;

// Opens the transport and joins the job's other tasks (a collective call: every task makes it).
// A peer may send as soon as its own VORN_Init returns; messages wait for their handler number.
int VORN_Init(int* handle, vorn_init_info_t* info);
int VORN_Addr_set(int handle, vorn_header_handler_t handler, int index);

// ---------------------------------------------------------------------------------------------
// Transfers.

enum class XferType : std::uint32_t {
  am = 1,               // header with contiguous data of any length, or none
  am_layout = 7,        // header with data gathered by `layout`
  lightweight = 9,      // header and contiguous data copied at once; no completion handler
  am_layout_long = 10,  // as 7 with a header of any length; data optional
};

namespace xfer_flag {
// Both ends are contiguous (the sender knows from an earlier handshake). A hint VORN may ignore.
inline constexpr std::uint32_t contiguous_ends = 0x10;
}  // namespace xfer_flag

// The largest header of types 1, 7 and 9 (query max_packet).
inline constexpr std::uint32_t max_header = 8192;

struct vorn_xfer_t {
  XferType type;
  std::uint32_t flags;
  std::uint32_t target;  // task
  std::uint32_t reserved0;
  std::uint64_t handler;  // header-handler number at the target
  std::uint32_t header_length;
  std::uint32_t reserved1;
  const void* header;
  const void* data;           // buffer; with a layout, the base of item 0 (null is a valid base)
  std::uint64_t data_length;  // bytes to send
  vorn_completion_handler_t completion;  // send side, may be null
  void* argument;
  void* counters[3];     // must be null
  vorn_layout_t layout;  // types 7 and 10
  std::uint64_t reserved2[2];
};
static_assert(sizeof(vorn_xfer_t) == 120);
static_assert(offsetof(vorn_xfer_t, target) == 8 && offsetof(vorn_xfer_t, handler) == 16 &&
              offsetof(vorn_xfer_t, header_length) == 24 && offsetof(vorn_xfer_t, header) == 32 &&
              offsetof(vorn_xfer_t, data) == 40 && offsetof(vorn_xfer_t, data_length) == 48 &&
              offsetof(vorn_xfer_t, completion) == 56 && offsetof(vorn_xfer_t, argument) == 64 &&
              offsetof(vorn_xfer_t, counters) == 72 && offsetof(vorn_xfer_t, layout) == 96 &&
              offsetof(vorn_xfer_t, reserved2) == 104);

// Sends one message; thread-safe, callable from handlers and under the caller's locks, and never
// waits for the receiver: what does not fit is queued. The header is copied before return; so are
// the data when no completion handler is given. Otherwise the data are read until the completion
// handler runs (exactly once, possibly inside this call; on a send to oneself before the receive
// side runs). A send whose completion has run arrives without a further call by the sender.
int VORN_Xfer(int handle, vorn_xfer_t* cmd);

// A send to `target` is about to start: what it will write is asked for ahead, where that pays.
// Nothing else changes; a closed transport or a target outside the job is ignored.
void VORN_Send_hint(int handle, int target);

// ---------------------------------------------------------------------------------------------
// Utilities: layouts, the accumulate function and the lock functions.

enum class UtilCmd : std::uint32_t {
  register_layout = 0,
  reserve_layout = 1,
  release_layout = 2,
  register_accumulate = 3,
  pack = 4,
  unpack = 5,
  lock_functions = 7,
};

// The dispatch lock offered to the layer above, so that it can share it. All take the transport
// handle. try_lock returns 0 when taken, 16 when busy. timed_wait releases the lock (all its
// recursion levels), waits on the condition until the deadline and retakes it: 0 woken, 110
// deadline passed. signal wakes one waiter of the condition.
using vorn_lock_fn = int (*)(int handle);
using vorn_timed_wait_fn = int (*)(int handle, pthread_cond_t* condition, const timespec* deadline);
using vorn_signal_fn = int (*)(int handle, pthread_cond_t* condition);

struct vorn_util_cmd_t {
  UtilCmd command;
  std::uint32_t reserved;
  union {
    struct {
      const dgsp_descr_t* descr;  // in
      vorn_layout_t layout;       // out: holds one reference
    } register_layout;
    struct {
      vorn_layout_t layout;  // one more reference, for a transfer in flight
    } reserve_layout;
    struct {
      vorn_layout_t layout;     // one reference less; the last one frees it
      std::uint32_t send_side;  // 1 ends a send's reservation; 0 anything else
    } release_layout;
    struct {
      vorn_accumulate_fn function;
    } register_accumulate;
    struct {
      vorn_layout_t layout;
      const void* in;
      std::uint64_t bytes;  // to gather from items at `in`
      void* out;
      std::uint64_t out_size;
      std::uint64_t position;  // in and out: where in `out` they go
    } pack;
    struct {
      vorn_layout_t layout;
      const void* in;
      std::uint64_t in_size;
      void* out;
      std::uint64_t bytes;     // to scatter into items at `out`
      std::uint64_t position;  // in and out: where in `in` they come from
    } unpack;
    struct {
      vorn_lock_fn lock;
      vorn_lock_fn unlock;
      vorn_lock_fn try_lock;
      void* unused4;
      void* unused5;
      vorn_timed_wait_fn timed_wait;
      vorn_signal_fn signal;
    } lock_functions;
    std::uint64_t word[9];
  };
};
static_assert(sizeof(vorn_util_cmd_t) == 80);
static_assert(offsetof(vorn_util_cmd_t, register_layout.descr) == 8 &&
              offsetof(vorn_util_cmd_t, register_layout.layout) == 16 &&
              offsetof(vorn_util_cmd_t, release_layout.send_side) == 16 &&
              offsetof(vorn_util_cmd_t, pack.position) == 48 &&
              offsetof(vorn_util_cmd_t, unpack.position) == 48 &&
              offsetof(vorn_util_cmd_t, lock_functions.lock) == 8 &&
              offsetof(vorn_util_cmd_t, lock_functions.try_lock) == 24 &&
              offsetof(vorn_util_cmd_t, lock_functions.timed_wait) == 48 &&
              offsetof(vorn_util_cmd_t, lock_functions.signal) == 56);

// Thread-safe, never polls, never takes the dispatch lock.
int VORN_Util(int handle, vorn_util_cmd_t* cmd);

// ---------------------------------------------------------------------------------------------
// Queries and settings. Each query writes one int unless its line says otherwise.

enum class Query : int {
  tasks = 1,
  interrupt = 8,    // 1 while interrupt mode is on
  max_packet = 10,  // the largest header of types 1, 7 and 9
  retransmit_buffers = 11,
  retransmit_buffer_size = 12,
  recv_fifo_size = 16,
  max_atom = 17,
  copy_send_size = 18,  // header plus data that type 9 and handler-less sends copy cheaply
  max_outstanding = 19,
  ack_threshold = 20,
  shared_memory = 21,  // 1 when tasks of a node talk through shared memory
  node_tasks = 22,     // tasks on this node, self included
  node_task_ids = 23,  // their task ids, rising: node_tasks ints
  statistics = 24,     // seven int64_t totals, by stat_word
  bulk_transfer = 28,
  bulk_min_size = 29,
};

namespace stat_word {
inline constexpr int duplicates = 0, retransmits = 1, ghosts = 2, packets_sent = 3,
                     packets_received = 4, bytes_sent = 5, bytes_received = 6, count = 7;
}

enum class Setting : int {
  interrupt_delay = 4,  // accepted; the dispatch thread wakes as soon as traffic comes
  interrupt = 8,        // 1: a transport thread runs the handlers while the application computes
};

int VORN_Qenv(int handle, Query query, void* out);
int VORN_Senv(int handle, Setting setting, int value);

// ---------------------------------------------------------------------------------------------
// Progress.

enum class PollStatus : std::uint32_t {
  idle = 0,   // nothing moved and no handler ran during the poll
  moved = 1,  // something moved or a handler ran, on any thread
};

struct vorn_poll_info_t {
  PollStatus status;
  std::uint32_t reserved[3];
};
static_assert(sizeof(vorn_poll_info_t) == 16);

// Polls until something moves, at most `count` times (a ceiling: a short spin when idle).
int VORN_Msgpoll(int handle, int count, vorn_poll_info_t* info);
// One cheap pass that never blocks; it alone moves everything, queued sends included.
int VORN_Probe(int handle);

// The text of a code in 400 to 900, at most msg_string_size bytes with its NUL; 0 on success.
inline constexpr std::size_t msg_string_size = 160;
int VORN_Msg_string(int code, char* buffer);

// Flushes what is queued, giving up on peers that ended, and closes; afterwards no handler runs.
// Not a barrier. Callable from a handler or an exit handler; in a forked child it closes only the
// child's view and leaves the job alone.
int VORN_Term(int handle);

}  // namespace gnu::visibility("hidden")]]vorn
