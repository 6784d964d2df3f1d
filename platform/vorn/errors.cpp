// The texts of the transport's codes.
#include <cstdio>
#include <cstring>

#include "platform/vorn/vorn.h"

namespace vorn {
namespace {

// One code with its text. The texts are string literals, so nothing here owns or frees them.
struct ErrorText {
  Err code;
  const char* text;
};

// Searched from the top, so the order matters only if a code were listed twice, when the first
// entry would win. A code without an entry is reported as unknown. The limits quoted in the texts,
// such as 64 handlers and 8192 bytes, are plain words: changing a limit means editing its text as
// well.
constexpr ErrorText error_texts[] = {
    {Err::not_initialized, "The transport is not open: VORN_Init has not run, or VORN_Term has."},
    {Err::bad_handle, "The handle is not the one that VORN_Init returned."},
    {Err::already_initialized, "The transport is already open: VORN_Init was called twice."},
    {Err::bad_task, "The target task is outside the job."},
    {Err::bad_handler, "The header-handler number is outside 1 to 64, or the handler is null."},
    {Err::bad_argument, "A pointer is null or a length cannot be taken by this call."},
    {Err::header_too_long,
     "The user header is longer than 8192 bytes, the limit of this transfer type."},
    {Err::bad_layout, "The layout handle is null, freed or not one of this transport's."},
    {Err::bad_program, "The layout program is not well formed."},
    {Err::out_of_bounds, "Pack or unpack would pass the end of the given buffer."},
    {Err::no_memory, "The transport could not get memory."},
    {Err::bad_query, "The query or setting is not one the transport knows."},
    {Err::bad_command, "The utility command is not one the transport knows."},
    {Err::start_failed, "The tasks of the job could not be joined at start-up."},
    {Err::peer_lost, "A peer task went away without ending in order."},
    {Err::system_error, "A system call failed inside the transport."},
    {Err::file_size_limit,
     "The file-size limit (ulimit -f) is below the size of the node's shared-memory file: raise "
     "the limit, or set MP_SHARED_MEMORY=NO."},
    {Err::type_not_supported, "The transfer type is not one the transport carries."},
    {Err::not_offered, "The transport does not offer this utility service."},
};

}  // namespace

// `buffer` must have room for msg_string_size bytes, since that is the bound given to snprintf,
// which cuts a longer text and still terminates it. The calls are written vorn::code because the
// parameter `code` hides the function of that name.
int VORN_Msg_string(int code, char* buffer) {
  if (buffer == nullptr) return vorn::code(Err::bad_argument);
  for (const ErrorText& e : error_texts) {
    if (vorn::code(e.code) == code) {
      std::snprintf(buffer, msg_string_size, "VORN %d: %s", code, e.text);
      return 0;
    }
  }
  // The buffer is filled here too, so a caller that ignores the result still has a line to print
  // with the number in it.
  std::snprintf(buffer, msg_string_size, "VORN %d: unknown code.", code);
  return vorn::code(Err::bad_argument);
}

}  // namespace vorn
