// Data-layout programs: the thin layer through which the library registers, frees, packs and
// unpacks with the programs that the transport holds for it. No TAVO lock is taken.
#include <cstring>

#include "tavo/engine.h"
#include "tavo/errors.h"
#include "tavo/tavo.h"

namespace [[gnu::visibility("hidden")]] tavo {

namespace {
// The single way to the transport for the commands below. A failure is reported if a debug bit is
// set, then returned; it does not go through giveup, so the caller decides what follows.
int util(vorn::vorn_util_cmd_t& cmd) {
  const int code = vorn::VORN_Util(tavo_vorn_hndl, &cmd);
  if (code) tavo_debug_func(code);
  return code;
}
}  // namespace

// The caller's type is written only on success and keeps its old value after a failure.
int tavo_type_create(const vorn::dgsp_descr_t* descr, tavo_type_t* type) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::register_layout;
  cmd.register_layout.descr = descr;
  const int code = util(cmd);
  if (code == 0) *type = cmd.register_layout.layout;
  return code;
}

// The command gets a copy of the layout word, so the caller's variable still holds the released
// value and must not be used again.
int tavo_type_free(tavo_type_t* type) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::release_layout;
  cmd.release_layout = {*type, 0};
  return util(cmd);
}

int tavo_register_accum_func(vorn::vorn_accumulate_fn fn) {
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::register_accumulate;
  cmd.register_accumulate.function = fn;
  return util(cmd);
}

int tavo_pack(const void* inbuf, std::int64_t count, tavo_type_t type, void* outbuf,
              std::int64_t outsize, std::int64_t* position) {
  // The command counts bytes, not items: 3 items of a layout of size 8 make 24.
  const std::int64_t bytes = count * type->size;
  // Nothing to pack succeeds without a transport call and leaves the position where it was.
  if (bytes == 0) return 0;
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::pack;
  cmd.pack = {type,
              inbuf,
              static_cast<std::uint64_t>(bytes),
              outbuf,
              static_cast<std::uint64_t>(outsize),
              static_cast<std::uint64_t>(*position)};
  const int code = util(cmd);
  // The position moves only on success, so consecutive calls can append to one buffer.
  if (code == 0) *position = static_cast<std::int64_t>(cmd.pack.position);
  return code;
}

// Mirror of tavo_pack: insize bounds the packed input, while count and type give the bytes to
// produce in outbuf.
int tavo_unpack(const void* inbuf, std::int64_t insize, std::int64_t* position, void* outbuf,
                std::int64_t count, tavo_type_t type) {
  const std::int64_t bytes = count * type->size;
  if (bytes == 0) return 0;
  vorn::vorn_util_cmd_t cmd{};
  cmd.command = vorn::UtilCmd::unpack;
  cmd.unpack = {type,
                inbuf,
                static_cast<std::uint64_t>(insize),
                outbuf,
                static_cast<std::uint64_t>(bytes),
                static_cast<std::uint64_t>(*position)};
  const int code = util(cmd);
  if (code == 0) *position = static_cast<std::int64_t>(cmd.unpack.position);
  return code;
}

// The same product that tavo_pack asks the transport to pack, with nothing added for a header.
int tavo_pack_size(std::int64_t count, tavo_type_t type, std::int64_t* size) {
  *size = count * type->size;
  return 0;
}

int tavo_type_dgsm_descr(tavo_type_t type, vorn::dgsp_descr_t* descr) {
  *descr = *type;
  // The copy must not point into the registered layout's program; tavo_type_dgsm_code hands that
  // out separately.
  descr->code = nullptr;
  return 0;
}

int tavo_type_dgsm_code(tavo_type_t type, std::uint32_t* buffer) {
  // No size is passed in, so the buffer must have room for code_words words of 4 bytes: 10 words
  // copy 40 bytes.
  std::memcpy(buffer, type->code, static_cast<std::size_t>(type->code_words) * 4);
  return 0;
}

}  // namespace gnu::visibility("hidden")]]tavo
