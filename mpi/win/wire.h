// The one-sided wire protocol: the two user headers that travel on the window handlers, their
// commands, flags and status values, and the completion argument the handlers get back. The data
// handler receives operations and get replies; the control handler receives epoch notices and
// lock requests. All fields are in the machine's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vorn/vorn.h"

namespace mpi::win {

// ---------------------------------------------------------------------------------------------
// Control messages: one 20-byte header, no data.

enum class TagKind : std::uint16_t {
  notice = 0,
  request = 1,
};

// Notices (kind 0) and requests (kind 1) share the numbers; the table below is the whole set.
//   kind 0: post 2, complete 3 (value: operations issued), lock granted 4 (value: LockStatus),
//           unlock acknowledged 5
//   kind 1: exclusive lock 3, shared lock 4, unlock 5 (value: operations issued under the lock)
enum class Command : std::int16_t {
  post = 2,
  complete = 3,
  grant = 4,
  unlock_ack = 5,
  lock_exclusive = 3,
  lock_shared = 4,
  unlock = 5,
};

// What a grant notice tells the origin.
enum class LockStatus : std::int32_t {
  ok = 0,
  illegal_access = 454,  // an operation came from an origin the window was not exposed to
  lock_exposed = 455,    // the window is exposed by a fence or a post epoch
};

//  0      2        4            8      10     12      14     16
// | kind | command | context id | rank | task | rank | task | value |
// The first rank is the sender's for requests, posts and completes, and the requesting origin's
// for lock replies; the second is the receiver's, or the target's for lock replies.
struct RMA_tag_t {
  TagKind kind;
  Command command;
  std::int32_t context;
  std::uint16_t rank_a;
  std::uint16_t task_a;
  std::uint16_t rank_b;
  std::uint16_t task_b;
  std::int32_t value;
};
static_assert(sizeof(RMA_tag_t) == 20 && offsetof(RMA_tag_t, command) == 2 &&
              offsetof(RMA_tag_t, context) == 4 && offsetof(RMA_tag_t, rank_a) == 8 &&
              offsetof(RMA_tag_t, task_a) == 10 && offsetof(RMA_tag_t, rank_b) == 12 &&
              offsetof(RMA_tag_t, task_b) == 14 && offsetof(RMA_tag_t, value) == 16);

// ---------------------------------------------------------------------------------------------
// Data messages.

enum class OpKind : std::uint8_t {
  put = 0,
  get = 1,
  accumulate = 2,
};
inline constexpr int op_kinds = 3;

// The flag byte. The last three are never read at the receiver: they say what the sender's
// handle owns.
namespace data_flag {
inline constexpr std::uint8_t loopback = 0x01;  // same task: the receiver uses the origin's handle
inline constexpr std::uint8_t contiguous = 0x02;   // plain bytes; offset 40 names the target layout
inline constexpr std::uint8_t program = 0x04;      // the target's layout program follows the header
inline constexpr std::uint8_t heap_reply = 0x08;   // the get reply header lives on the heap
inline constexpr std::uint8_t owns_origin = 0x10;  // release the origin layout with the handle
inline constexpr std::uint8_t owns_target = 0x20;  // release the target layout with the handle
}  // namespace data_flag

//  0            4            8            12           16      20    22      24   25    26  28
// | origin rank | origin task | target rank | target task | bytes | ctx | index | op | flags | - |
// length |
//  32               40               48               56
// | origin layout | target layout | origin address | target address |
//  64 (program form only)        128
// | target dgsp_descr_t          | program words ...
struct rma_data_hdr_t {
  std::uint32_t origin_rank;
  std::uint32_t origin_task;
  std::int32_t target_rank;
  std::uint32_t target_task;
  std::int32_t bytes;  // the operation's bytes: origin count x origin size, or a batch's size
  std::uint16_t context;
  std::uint16_t index;  // of the origin's message handle
  OpKind kind;
  std::uint8_t flags;
  std::uint8_t unused[2];
  std::uint32_t length;  // of the whole header: 64, or program_header_bytes(words)
  vorn::vorn_layout_t origin_layout;
  vorn::vorn_layout_t target_layout;
  std::uint64_t origin_address;  // 0 for a batch, whose program holds absolute addresses
  std::uint64_t target_address;  // window base + unit x displacement; the base for a batch
};
static_assert(sizeof(rma_data_hdr_t) == 64 && offsetof(rma_data_hdr_t, bytes) == 16 &&
              offsetof(rma_data_hdr_t, context) == 20 && offsetof(rma_data_hdr_t, index) == 22 &&
              offsetof(rma_data_hdr_t, kind) == 24 && offsetof(rma_data_hdr_t, flags) == 25 &&
              offsetof(rma_data_hdr_t, length) == 28 &&
              offsetof(rma_data_hdr_t, origin_layout) == 32 &&
              offsetof(rma_data_hdr_t, target_layout) == 40 &&
              offsetof(rma_data_hdr_t, origin_address) == 48 &&
              offsetof(rma_data_hdr_t, target_address) == 56);

inline constexpr std::uint32_t plain_header_bytes = 64;
// The program form: header, the target's description, then its words.
inline constexpr std::uint32_t program_header_bytes(std::int32_t words) {
  return plain_header_bytes + sizeof(vorn::dgsp_descr_t) + 4 * std::size_t(words);
}
static_assert(program_header_bytes(0) == 128);
// Up to this many program words the whole header lives inside the message handle.
inline constexpr std::int32_t inline_program_words = 25;
static_assert(program_header_bytes(inline_program_words) == 228);

//  0       4    6   7
// | index | ctx | 0 | - |
// The reply of a get: it tells the two forms apart by its length.
struct rma_reply_hdr_t {
  std::uint32_t index;
  std::uint16_t context;
  std::uint8_t zero;
  std::uint8_t unused;
};
static_assert(sizeof(rma_reply_hdr_t) == 8 && offsetof(rma_reply_hdr_t, context) == 4);

// The argument of both completion handlers, carried in the transport's pointer-sized word.
//  0       2   4    6      7
// | index | 0 | ctx | side | - |
enum class Side : std::uint8_t {
  target = 0,  // the handle belongs to the target queue
  origin = 1,  // to the origin queue
};
struct CompletionArg {
  std::uint16_t index;
  std::uint16_t zero;
  std::uint16_t context;
  Side side;
  std::uint8_t unused;
};
static_assert(sizeof(CompletionArg) == 8 && offsetof(CompletionArg, context) == 4 &&
              offsetof(CompletionArg, side) == 6);

}  // namespace mpi::win
