/*
 * Moves bytes by running vorn's own Cursor over a registered layout and, separately, lists a
 * program's byte ranges with a small recursive walker. The walker reads the descriptor's words
 * directly, while packing and unpacking resolve the handle with checked_layout and leave the
 * copying to a Gather or Scatter visitor. A type must be created before bytes can move through it.
 * The number that live_layouts reports follows successful creates and releases.
 */
#include "tests/mpi/datatype/layout_service.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mpi/datatype/layout_programs.h"
#include "platform/vorn/layout.h"

namespace mpi::testing_support {

namespace {

std::int64_t get64(const std::uint32_t* code, std::int64_t at) {
  std::int64_t v;
  std::memcpy(&v, code + at, sizeof v);
  return v;
}

using Piece = std::function<void(const std::byte*, std::int64_t)>;

// Runs one body up to its iterate. A gosub recurses with a shifted base, so offsets in a body
// count from where the call placed it: with offset 8 and stride 40, the second repetition starts
// at base + 48.
void run(const std::uint32_t* code, std::int64_t pc, const std::byte* base, const Piece& piece) {
  for (;;) {
    switch (vorn::Op(code[pc])) {
      case vorn::Op::copy:
        piece(base + get64(code, pc + 4), get64(code, pc + 2));
        pc += vorn::copy_words;
        break;
      case vorn::Op::mcopy: {
        // Pairs begin two words in and take four words each, offset before length, the reverse of
        // copy. Pair 1 has its offset at pc + 6 and its length at pc + 8.
        const std::int64_t n = code[pc + 1];
        for (std::int64_t k = 0; k < n; ++k)
          piece(base + get64(code, pc + 2 + 4 * k), get64(code, pc + 4 + 4 * k));
        pc += vorn::mcopy_words(int(n));
        break;
      }
      case vorn::Op::gosub: {
        const std::int64_t target = std::int32_t(code[pc + vorn::gosub_word::target]);
        const std::int64_t reps = get64(code, pc + vorn::gosub_word::repetitions);
        const std::int64_t off = get64(code, pc + vorn::gosub_word::offset);
        const std::int64_t stride = get64(code, pc + vorn::gosub_word::stride);
        for (std::int64_t k = 0; k < reps; ++k)
          run(code, pc + target, base + off + k * stride, piece);
        pc += std::int32_t(code[pc + vorn::gosub_word::resume]);
        break;
      }
      case vorn::Op::iterate: return;
      // The length of an unknown instruction is unknown too, so there is no next one to go on to.
      default: throw std::runtime_error("bad opcode");
    }
  }
}

int registered = 0;

}  // namespace

void walk_layout(const vorn::dgsp_descr_t& program, const std::byte* base, std::int64_t count,
                 const Piece& piece) {
  // Items lie one extent apart, not one size, and a negative extent steps downwards. A count of 0
  // calls nothing.
  for (std::int64_t j = 0; j < count; ++j) run(program.code, 0, base + j * program.extent, piece);
}

int live_layouts() { return registered; }

}  // namespace mpi::testing_support

namespace tavo {

using mpi::testing_support::registered;

namespace {

// The transport's own pack and unpack: its cursor with the visitors that the transport gathers
// and scatters with, so that what runs here is what runs in a job.
template <class Visitor>
int walk(tavo_type_t type, const void* items, std::int64_t bytes, Visitor visitor) {
  // A handle that does not resolve to a layout ends the call before any byte moves.
  const vorn::Layout* layout = vorn::checked_layout(type);
  if (layout == nullptr) return vorn::code(vorn::Err::bad_layout);
  vorn::Cursor cursor;
  // The cursor is given a total in bytes, not a count of items. The address goes in as an integer,
  // which lets one function serve both the const source of a pack and the writable target of an
  // unpack.
  cursor.start(layout, reinterpret_cast<std::uintptr_t>(items), std::uint64_t(bytes));
  const std::uint64_t done = cursor.walk(std::uint64_t(bytes), visitor);
  // A walk that stops short counts as an error, although some bytes may have moved by then.
  return done == std::uint64_t(bytes) ? 0 : vorn::code(vorn::Err::out_of_bounds);
}

}  // namespace

int tavo_type_create(const vorn::dgsp_descr_t* descr, tavo_type_t* type) {
  const int rc = vorn::code(vorn::register_layout(descr, type));
  // Only a successful registration counts, so a refused program does not upset a test that
  // compares live_layouts before and after.
  if (rc == 0) ++registered;
  return rc;
}

int tavo_type_free(tavo_type_t* type) {
  const int rc = vorn::code(vorn::release_layout(*type));
  if (rc == 0) --registered;
  return rc;
}

int tavo_pack(const void* inbuf, std::int64_t count, tavo_type_t type, void* outbuf,
              std::int64_t outsize, std::int64_t* position) {
  const std::int64_t bytes = count * type->size;
  if (bytes == 0) return 0;
  // The visitor gets just a start address and no length, so the room in the flat buffer has to be
  // checked here.
  if (*position + bytes > outsize) return vorn::code(vorn::Err::out_of_bounds);
  const int rc =
      walk(type, inbuf, bytes, vorn::Gather{static_cast<std::byte*>(outbuf) + *position});
  if (rc == 0) *position += bytes;
  return rc;
}

int tavo_unpack(const void* inbuf, std::int64_t insize, std::int64_t* position, void* outbuf,
                std::int64_t count, tavo_type_t type) {
  const std::int64_t bytes = count * type->size;
  if (bytes == 0) return 0;
  if (*position + bytes > insize) return vorn::code(vorn::Err::out_of_bounds);
  // The cursor walks the typed side in both directions: here that is outbuf, and the flat message
  // goes to the visitor. *position moves only if the whole walk succeeds.
  const int rc =
      walk(type, outbuf, bytes, vorn::Scatter{static_cast<const std::byte*>(inbuf) + *position});
  if (rc == 0) *position += bytes;
  return rc;
}

}  // namespace tavo

namespace mpi {
[[noreturn]] void _tavo_error(int) { std::abort(); }
}  // namespace mpi
