/*
 * Runs layout programs word by word and moves bytes through them. Creating a type copies the
 * caller's descriptor and code into a table and hands out the address of the copied descriptor as
 * the handle; freeing erases that entry. Packing and unpacking follow the handle into walk_layout,
 * which runs the program once per item. Each gives the walker a callback that advances a pointer
 * through the flat buffer, so both depend on the ranges coming in program order.
 */
#include "tests/mpi/datatype/layout_interpreter.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mpi/core/memory.h"
#include "mpi/datatype/layout_programs.h"

namespace mpi::testing_support {

namespace {

// A 64-bit operand may start at any 32-bit word, so it is copied out with memcpy; reading it
// through a cast pointer could hit a misaligned address.
std::int64_t get64(const std::uint32_t* code, std::int64_t at) {
  std::int64_t v;
  std::memcpy(&v, code + at, sizeof v);
  return v;
}

using Piece = std::function<void(const std::byte*, std::int64_t)>;

void run(const std::uint32_t* code, std::int64_t pc, const std::byte* base, const Piece& piece) {
  for (;;) {
    switch (vorn::Op(code[pc])) {
      case vorn::Op::copy:
        piece(base + get64(code, pc + 4), get64(code, pc + 2));
        pc += vorn::copy_words;
        break;
      case vorn::Op::mcopy: {
        const std::int64_t n = code[pc + 1];
        for (std::int64_t k = 0; k < n; ++k)
          piece(base + get64(code, pc + 2 + 4 * k), get64(code, pc + 4 + 4 * k));
        pc += vorn::mcopy_words(int(n));
        break;
      }
      case vorn::Op::gosub: {
        // Target and resume are signed distances in words from this gosub's own opcode. With
        // target 12, 3 repetitions, offset 0 and stride 16, the body at pc + 12 runs at base, base
        // + 16 and base + 32.
        const std::int64_t target = std::int32_t(code[pc + vorn::gosub_word::target]);
        const std::int64_t reps = get64(code, pc + vorn::gosub_word::repetitions);
        const std::int64_t off = get64(code, pc + vorn::gosub_word::offset);
        const std::int64_t stride = get64(code, pc + vorn::gosub_word::stride);
        for (std::int64_t k = 0; k < reps; ++k)
          run(code, pc + target, base + off + k * stride, piece);
        pc += std::int32_t(code[pc + vorn::gosub_word::resume]);
        break;
      }
      // Ends one pass over a body. The operand of iterate is not read, because the repeating is
      // done by the gosub loop or, at the top level, by walk_layout.
      case vorn::Op::iterate: return;
      default: throw std::runtime_error("bad opcode");
    }
  }
}

struct Registered {
  vorn::dgsp_descr_t descr;
  std::vector<std::uint32_t> code;
};
// The key is the address of the descr inside the entry's own Registered, so a handle stays valid
// until its entry is erased.
std::map<const vorn::dgsp_descr_t*, std::unique_ptr<Registered>> registered;

}  // namespace

void walk_layout(const vorn::dgsp_descr_t& program, const std::byte* base, std::int64_t count,
                 const Piece& piece) {
  for (std::int64_t j = 0; j < count; ++j) run(program.code, 0, base + j * program.extent, piece);
}

int live_layouts() { return int(registered.size()); }

}  // namespace mpi::testing_support

namespace tavo {

using mpi::testing_support::Registered;
using mpi::testing_support::registered;

int tavo_type_create(const vorn::dgsp_descr_t* descr, mpi::tavo_type_t* type) {
  auto r = std::make_unique<Registered>(
      Registered{*descr, {descr->code, descr->code + descr->code_words}});
  // The copied descriptor still points at the caller's words here. It must point at the entry's
  // own vector, or the handle would break once the caller frees its buffer.
  r->descr.code = r->code.data();
  *type = &r->descr;
  registered.emplace(*type, std::move(r));
  return 0;
}

int tavo_type_free(mpi::tavo_type_t* type) {
  // A handle that is not in the table erases nothing, gives bad_layout and is left unchanged.
  if (registered.erase(*type) == 0) return vorn::code(vorn::Err::bad_layout);
  *type = nullptr;
  return 0;
}

int tavo_pack(const void* inbuf, std::int64_t count, mpi::tavo_type_t type, void* outbuf,
              std::int64_t outsize, std::int64_t* position) {
  const std::int64_t bytes = std::int64_t(count) * type->size;
  if (bytes == 0) return 0;
  // Tested before any byte moves, so a refused call leaves the buffer and *position as they were.
  // At position 8, 12 bytes do not fit an outsize of 16.
  if (*position + bytes > outsize) return vorn::code(vorn::Err::out_of_bounds);
  auto* out = static_cast<std::byte*>(outbuf) + *position;
  mpi::testing_support::walk_layout(*type, static_cast<const std::byte*>(inbuf), count,
                                    [&](const std::byte* p, std::int64_t n) {
                                      std::memcpy(out, p, std::size_t(n));
                                      out += n;
                                    });
  *position += bytes;
  return 0;
}

int tavo_unpack(const void* inbuf, std::int64_t insize, std::int64_t* position, void* outbuf,
                std::int64_t count, mpi::tavo_type_t type) {
  const std::int64_t bytes = std::int64_t(count) * type->size;
  if (bytes == 0) return 0;
  if (*position + bytes > insize) return vorn::code(vorn::Err::out_of_bounds);
  auto* in = static_cast<const std::byte*>(inbuf) + *position;
  mpi::testing_support::walk_layout(*type, static_cast<std::byte*>(outbuf), count,
                                    [&](const std::byte* p, std::int64_t n) {
                                      // The walker hands out const addresses for both directions.
                                      // Here they lie inside outbuf, which came in writable, so
                                      // the const may be cast away.
                                      std::memcpy(const_cast<std::byte*>(p), in, std::size_t(n));
                                      in += n;
                                    });
  *position += bytes;
  return 0;
}

}  // namespace tavo

namespace mpi {
// malloc(0) may return null, which looks like a failed allocation, so a request for nothing still
// asks for 4 bytes.
void* _mem_alloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 4 : bytes); }
[[noreturn]] void out_of_memory() { std::abort(); }
[[noreturn]] void _tavo_error(int) { std::abort(); }
[[noreturn]] void _exit_error(int, int, const char*, std::int64_t) { std::abort(); }
}  // namespace mpi
