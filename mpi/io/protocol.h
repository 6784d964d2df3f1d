// The I/O agent protocol. Every task keeps standing receives for agent commands on tag 1 of the
// private I/O communicator; a client sends a command, moves bulk data on its request's tag t + 1
// (client to agent) and t + 2 (agent to client), and takes short replies on t. Integers are in
// host byte order: the agents run the same library on the same kind of host. Commands 11 and 12
// carry an address, meaningful because a task sends them only to its own agent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "mpi/io/iolist.h"

namespace mpi {

enum class IoCommand : std::uint32_t {
  open = 1,
  close = 2,
  set_size = 3,
  preallocate = 4,
  stat_name = 5,
  get_size = 6,
  remove = 7,
  sync = 8,
  rdwr = 9,
  rdwr_cycle = 10,
  nonblocking = 11,
  split_collective = 12,
  sparse_blocks = 13,
  sparse_cycle = 14,
  reset_shared = 15,
  seek_shared = 16,
  fetch_add_shared = 17,
  ordered = 18,
  get_sequence = 19,
  sequence_token = 20,
  access_lock = 21,
  set_buffer_size = 22,
};
inline constexpr std::uint32_t last_io_command = 22;

inline constexpr int command_tag = 1;
inline constexpr std::size_t command_buffer_bytes = 32768;  // no command is longer
inline constexpr std::size_t inline_command_bytes = 1024;   // copied on the callback's stack

// The per-request tags: t for short replies, t + 1 client to agent, t + 2 agent to client.
inline constexpr int data_in_tag(int t) { return t + 1; }
inline constexpr int data_out_tag(int t) { return t + 2; }

// The next request tag t of this task: 3, 6, ... up to 2147483643, then 3 again. One atomic
// counter serves every caller, with the global lock held or not, so no two requests share a tag.
int next_io_tag();
// Start-up sets the counter to 3; tests may start it elsewhere.
void reset_io_tags(int next = 3);

//  0        4        8        12
// | code   | length | tag    | body ...
struct io_cmd_t {
  std::uint32_t code;
  std::uint32_t length;
  std::uint32_t tag;
};
static_assert(sizeof(io_cmd_t) == 12);

struct io_open_cmd_t {
  io_cmd_t head;
  std::uint32_t amode;
  std::int32_t members;
  std::uint32_t permissions;
  std::int32_t buffer_request;  // -m: m blocks; else bytes rounded up to blocks
  std::uint32_t data_shipping;
  std::int32_t name_length;  // with its NUL
  char name[4];              // the name runs on; the command's length covers it
};
static_assert(offsetof(io_open_cmd_t, name_length) == 32 && offsetof(io_open_cmd_t, name) == 36);
inline constexpr std::uint32_t open_command_bytes(std::int32_t name_length_with_nul) {
  return 40u + std::uint32_t(name_length_with_nul) - 1u;
}

struct io_close_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
  std::uint32_t amode;
  std::uint32_t data_shipping;
  std::int32_t responder;  // from 0
};
static_assert(sizeof(io_close_cmd_t) == 28);

// Commands 3 and 4.
struct io_size_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
  std::int64_t size;
} __attribute__((packed));
static_assert(sizeof(io_size_cmd_t) == 24 && offsetof(io_size_cmd_t, size) == 16);

// Commands 5 and 7.
struct io_name_cmd_t {
  io_cmd_t head;
  std::int32_t name_length;  // with its NUL
  char name[4];
};
static_assert(offsetof(io_name_cmd_t, name) == 16);
inline constexpr std::uint32_t name_command_bytes(std::int32_t name_length_with_nul) {
  return 20u + std::uint32_t(name_length_with_nul) - 1u;
}

// Commands 6 and 15.
struct io_fd_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
};
static_assert(sizeof(io_fd_cmd_t) == 16);

struct io_sync_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
  std::int32_t responder;  // from 0
  std::int32_t fs_type;
};
static_assert(sizeof(io_sync_cmd_t) == 24);

// Commands 11 and 12.
struct io_nb_cmd_t {
  io_cmd_t head;
  std::uint32_t direction;
  std::int32_t count;
  std::int32_t file;
  std::int32_t datatype;
  std::uint32_t unused;
  std::int64_t offset;  // etypes of the view
  std::uint64_t buffer;
};
static_assert(sizeof(io_nb_cmd_t) == 48 && offsetof(io_nb_cmd_t, offset) == 32);

struct io_sparse_cmd_t {
  std::uint32_t code;
  std::uint32_t unused;
  std::int64_t length;
  std::uint32_t tag;
  std::int32_t fd;
  std::int32_t nonzero;
  std::int32_t entries;
  std::uint32_t inline_list;
  std::int32_t list[1];  // the clients of each block; runs on
};
static_assert(offsetof(io_sparse_cmd_t, list) == 36);
inline constexpr std::int64_t sparse_inline_bytes(std::int64_t entries) { return 39 + 4 * entries; }
inline constexpr std::int64_t sparse_bare_bytes = 39;

// Commands 16, 17 and 18.
struct io_shared_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
  std::int64_t value;  // offset, increment or amount, in etypes
  std::int32_t word;   // whence, or the sender's rank
  std::uint32_t unused;
} __attribute__((packed));
static_assert(sizeof(io_shared_cmd_t) == 32 && offsetof(io_shared_cmd_t, word) == 24);

// Command 19: the descriptors of all responders follow the header.
inline constexpr std::uint32_t sequence_command_bytes(int responders) {
  return 15u + 4u * std::uint32_t(responders);
}

struct io_token_cmd_t {
  std::uint32_t code;
  std::uint32_t length;
  std::int32_t sequence;
  std::uint32_t client;
  std::int32_t hop;  // 1 to n: the responder that receives it
  std::uint32_t ack_tag;
  std::int32_t fds[1];  // one per responder; runs on
};
static_assert(offsetof(io_token_cmd_t, fds) == 24);
inline constexpr std::uint32_t token_command_bytes(int responders) {
  return 27u + 4u * std::uint32_t(responders);
}

struct io_lock_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
  std::uint32_t exclusive;
  std::uint32_t acquire;
};
static_assert(sizeof(io_lock_cmd_t) == 24);

struct io_buffer_cmd_t {
  io_cmd_t head;
  std::int32_t fd;
  std::int32_t size;
  std::uint32_t data_shipping;
};
static_assert(sizeof(io_buffer_cmd_t) == 24);

// Codes 9, 10 and 14.
struct io_rdwr_cmd_t {
  std::uint32_t code;
  std::uint32_t unused0;
  std::int64_t length;
  std::uint32_t tag;
  std::int32_t sequence;   // atomic mode; -1 none
  std::int32_t responder;  // 1 to n
  std::int32_t state;      // code 9: last command of the access; 10 and 14: cycle state
  std::int32_t fd;
  std::int32_t client;  // 10 and 14: the client's world task
  std::int64_t base;    // 10: the cycle buffer's first byte
  std::uint32_t direction;
  std::uint32_t unused1;
  std::int64_t entries;
  std::uint32_t inline_list;
  std::uint32_t list_start;  // an inline list begins here; 0 in a command without one
};
static_assert(sizeof(io_rdwr_cmd_t) == 72 && offsetof(io_rdwr_cmd_t, inline_list) == 64);
inline constexpr std::size_t rdwr_list_offset = offsetof(io_rdwr_cmd_t, list_start);
inline constexpr std::int64_t rdwr_bare_bytes = 71;
inline constexpr std::int64_t rdwr_inline_bytes(std::int64_t entries) { return 119 + 16 * entries; }
// Puts the list into a read-write command at its place and zeroes what follows it up to the
// command's length, so that every byte sent was written.
inline void put_inline_list(std::byte* command, const iolist& list) {
  const auto bytes = std::size_t(iolist_wire_bytes(list.cnt));
  std::memcpy(command + rdwr_list_offset, &list, bytes);
  std::memset(command + rdwr_list_offset + bytes, 0,
              std::size_t(rdwr_inline_bytes(list.cnt)) - rdwr_list_offset - bytes);
}
inline constexpr bool rdwr_list_fits(std::int64_t entries) {
  return rdwr_inline_bytes(entries) <= std::int64_t(command_buffer_bytes);
}
static_assert(rdwr_list_fits(2040) && !rdwr_list_fits(2041));

// Cycle states of a collective access.
enum class CycleState : std::int32_t { first = -1, middle = 0, last = 1, single = 2 };

struct io_reply_t {
  std::int64_t count;
  std::int32_t error;  // 0, or nonzero (1 or -1 by command)
  std::uint32_t error_class;
  std::uint32_t saved_errno;
  std::uint32_t unused;
};
static_assert(sizeof(io_reply_t) == 24);

struct io_open_reply_t {
  std::int32_t fs_type;  // 1 the parallel file system, 11 any other, -1 failed
  std::int32_t fd;
  std::uint32_t mode;
  std::uint32_t unused;
  std::int64_t size;
  std::uint32_t block_size;
  std::int32_t buffer_size;
  std::uint32_t error_class;
  std::uint32_t saved_errno;
};
static_assert(sizeof(io_open_reply_t) == 40 && offsetof(io_open_reply_t, buffer_size) == 28);

// A struct sent whole carries no hole that the compiler may leave unset.
static_assert(std::has_unique_object_representations_v<io_close_cmd_t> &&
              std::has_unique_object_representations_v<io_size_cmd_t> &&
              std::has_unique_object_representations_v<io_fd_cmd_t> &&
              std::has_unique_object_representations_v<io_sync_cmd_t> &&
              std::has_unique_object_representations_v<io_nb_cmd_t> &&
              std::has_unique_object_representations_v<io_shared_cmd_t> &&
              std::has_unique_object_representations_v<io_lock_cmd_t> &&
              std::has_unique_object_representations_v<io_buffer_cmd_t> &&
              std::has_unique_object_representations_v<io_rdwr_cmd_t> &&
              std::has_unique_object_representations_v<io_reply_t> &&
              std::has_unique_object_representations_v<io_open_reply_t>);

enum class FsType : std::int32_t {
  failed = -1,
  parallel = 1,
  journaled = 2,
  nfs = 11,
  afs = 12,
  dfs = 13
};

// The code of a file system named by its type name; `failed` for a name it does not know.
FsType _convert_fstype(std::string_view name);

}  // namespace mpi
