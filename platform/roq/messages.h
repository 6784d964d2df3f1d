// Numbered messages from the compiled-in catalogs, and trace lines. A caller opens a catalog,
// says one or more messages and closes it, all between LockMsg() and UnlockMsg(), which keep
// the messages of different threads apart. Each message leaves in one write, as one whole line.
//
// Where a message goes is the calling thread's own choice: standard error, or a buffer that the
// thread set, which is how a caller fetches a text to use elsewhere. The launcher's catalog is
// open from load to exit as `roq_cat`; everything here works before MPI_Init and in static
// constructors and exit handlers.
//
// Notices of severity 0 and trace lines are quiet unless MP_INFOLEVEL asks for them:
// 0 errors only, 1 also notices of severity 1 (the default), 2 also those of severity 0,
// 3 also trace lines of level 1, 4 and above also those of level 2.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/roq/launcher_catalog.h"
#include "platform/roq/message_format.h"

namespace roq {

enum class Severity : int {
  quiet_notice = 0,  // shown from MP_INFOLEVEL 2
  notice = 1,        // shown from MP_INFOLEVEL 1
  error = 2,         // always shown
  text = 4,          // a transport code's text: the text alone, without label or id
};

enum class Destination : int { standard_error = 1, buffer = 8 };

// The only scope a destination has: the calling thread.
enum class DestinationScope : int { thread = 2 };

using CatalogHandle = int;
inline constexpr CatalogHandle catalog_closed = -1;
inline constexpr CatalogHandle roq_cat = 0;  // the launcher's catalog, always open

// Every catalog has one set of messages.
inline constexpr int catalog_set = 1;

// A message number of any catalog; the launcher's have names.
struct MessageNumber {
  constexpr MessageNumber(int n) : value(n) {}
  constexpr MessageNumber(LauncherMessage m) : value(static_cast<int>(m)) {}
  int value;
};

// The message lock. It is recursive, so that a function that prints (pm_check_int) may be
// called by one that already holds it.
void LockMsg();
void UnlockMsg();

// Opens `file`, set `set`, whose message n carries the id ids[n - 1] (a table that must stay
// valid until the handle is closed). Returns catalog_closed for an unknown catalog or set.
CatalogHandle initMessage_noX(std::string_view file, int set, std::span<const char* const> ids);
// Closes a handle that initMessage_noX gave; roq_cat stays open. 0, or -1 for no open handle.
int closeMessage_noX(CatalogHandle catalog);

// Sets the calling thread's destination; returns the one it replaces.
Destination setMessageDestination_noX(Destination to, DestinationScope scope);
// The calling thread's buffer for Destination::buffer; each message replaces its contents.
void setMessageBuffer(char* to, std::size_t size);

int say_message(Severity severity, CatalogHandle catalog, int number,
                std::span<const MessageArg> args);
void say_debug(int level, std::string_view format, std::span<const MessageArg> args);

// Says message `number` of `catalog` with printf-style arguments, checked against the text's
// directives (message_format.h). Returns the characters produced, the ending newline included,
// so that one less is the length of the line before it; 0 when nothing was produced (a quiet
// severity, or a buffer of fewer than two bytes).
//   standard error: "<label><id> <text>\n" in one write; the label is "ERROR: " for errors,
//                   "ATTENTION: " and "INFO: " for notices; a text (severity 4) has neither
//                   label nor id.
//   buffer:         "<text>\n" and a terminating NUL, the text cut to fit, never a label or id;
//                   the count is then at most the buffer's size - 1.
// A text's own trailing newlines are dropped before the one newline is added. A number with no
// text says so, with its number, instead.
template <class... Args>
int _sayMessage_noX(Severity severity, CatalogHandle catalog, MessageNumber number,
                    const Args&... args) {
  const std::array<MessageArg, sizeof...(Args)> captured{message_arg(args)...};
  return say_message(severity, catalog, number.value, captured);
}

// Writes all of `text` to `fd`, or as much as is read: a reader gone leaves the rest unsaid.
void write_text(int fd, std::string_view text);

// A trace line, "DEBUG: <text>\n" on standard error, for levels 1 and 2.
template <class... Args>
void _sayDebug_noX(int level, std::string_view format, const Args&... args) {
  const std::array<MessageArg, sizeof...(Args)> captured{message_arg(args)...};
  say_debug(level, format, captured);
}

}  // namespace roq
