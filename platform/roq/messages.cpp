#include "platform/roq/messages.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/roq/catalog.h"

namespace roq {
namespace {

enum class InfoLevel : int {
  errors = 0,
  notices = 1,  // the default
  information = 2,
  trace = 3,  // trace lines of level 1; each level above adds the next
};
constexpr InfoLevel default_info_level = InfoLevel::notices;
constexpr int highest_info_level = 6;

InfoLevel read_info_level() {
  const char* text = std::getenv("MP_INFOLEVEL");
  if (text == nullptr) return default_info_level;
  const char* end = text + std::strlen(text);
  int level = 0;
  const auto [stop, failure] = std::from_chars(text, end, level);
  // An unreadable level cannot be reported: reporting is what it controls.
  if (failure != std::errc{} || stop != end || level < 0 || level > highest_info_level)
    return default_info_level;
  return static_cast<InfoLevel>(level);
}

// Read once, on the first message, as every setting is read once.
int info_level() {
  static const int level = static_cast<int>(read_info_level());
  return level;
}

bool shown(Severity severity) {
  switch (severity) {
    case Severity::quiet_notice: return info_level() >= static_cast<int>(InfoLevel::information);
    case Severity::notice: return info_level() >= static_cast<int>(InfoLevel::notices);
    default: return true;  // errors, texts, and any severity we do not know: never lose them
  }
}

const char* label(Severity severity) {
  switch (severity) {
    case Severity::quiet_notice: return "INFO: ";
    case Severity::notice: return "ATTENTION: ";
    case Severity::text: return "";
    default: return "ERROR: ";
  }
}

// Long enough for any message; a longer one is cut, never split.
constexpr std::size_t line_bytes = 2048;
constexpr std::size_t text_bytes = 1536;
constexpr std::size_t id_bytes = 32;
constexpr std::size_t name_bytes = 32;

constexpr std::size_t open_catalog_slots = 64;

struct OpenCatalog {
  bool open = false;
  char name[name_bytes] = {};
  std::span<const char* const> ids;
};

// Handles from 1 up index the slots; handle 0 is the launcher's catalog, open for good.
struct OpenCatalogs {
  std::mutex lock;
  std::array<OpenCatalog, open_catalog_slots> slots;
};

// Trivially destructible and constant-initialised: usable from any static constructor and from
// exit handlers that run after static destructors.
constinit OpenCatalogs open_catalogs;

std::recursive_mutex& message_lock();

// A child forked while another thread prints would find the lock taken for good and hang on its
// first message (the warning at exit, say), so fork waits for the message to end. The child gets
// a fresh lock: the one it inherits names the parent's thread as its owner.
void before_fork() { message_lock().lock(); }
void after_fork_in_parent() { message_lock().unlock(); }
void after_fork_in_child() { new (&message_lock()) std::recursive_mutex; }

// Never destroyed, as above.
std::recursive_mutex& message_lock() {
  static std::recursive_mutex& lock = []() -> std::recursive_mutex& {
    auto* made = new std::recursive_mutex;
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return *made;
  }();
  return lock;
}

thread_local Destination destination = Destination::standard_error;
thread_local char* buffer = nullptr;
thread_local std::size_t buffer_size = 0;

struct Resolved {
  char catalog[name_bytes] = {};
  char id[id_bytes] = {};
  bool open = false;
};

Resolved resolve(CatalogHandle handle, int number) {
  Resolved r;
  if (handle == roq_cat) {
    std::snprintf(r.catalog, sizeof r.catalog, "%.*s", static_cast<int>(launcher_catalog.size()),
                  launcher_catalog.data());
    std::snprintf(r.id, sizeof r.id, "ROQ-%03d", number);
    r.open = true;
    return r;
  }
  std::snprintf(r.id, sizeof r.id, "%d", number);
  if (handle < 1 || static_cast<std::size_t>(handle) >= open_catalog_slots) return r;
  std::lock_guard guard(open_catalogs.lock);
  const OpenCatalog& slot = open_catalogs.slots[handle];
  if (!slot.open) return r;
  r.open = true;
  std::memcpy(r.catalog, slot.name, sizeof r.catalog);
  if (number >= 1 && static_cast<std::size_t>(number) <= slot.ids.size() &&
      slot.ids[number - 1] != nullptr)
    std::snprintf(r.id, sizeof r.id, "%s", slot.ids[number - 1]);
  return r;
}

// Renders message `number`, or a line that says it has no text, without trailing newlines.
std::size_t render_message(const Resolved& r, int number, std::span<const MessageArg> args,
                           std::span<char> out) {
  const std::string_view text = r.open ? catalog_text(r.catalog, number) : std::string_view{};
  std::size_t length;
  if (text.empty()) {
    const std::array missing{message_arg(number),
                             message_arg(r.open ? r.catalog : "a catalog that is not open")};
    length = render("Message %1$d has no text  message %1$d of %2$s has no text", missing, out);
  } else {
    length = render(text, args, out);
  }
  while (length > 0 && out[length - 1] == '\n') out[--length] = '\0';
  return length;
}

int to_buffer(const Resolved& r, int number, std::span<const MessageArg> args) {
  constexpr std::size_t newline_and_nul = 2;
  if (buffer == nullptr || buffer_size < newline_and_nul) {
    if (buffer != nullptr && buffer_size > 0) buffer[0] = '\0';
    return 0;
  }
  // One byte is kept back for the newline; render adds the terminator.
  std::size_t length = render_message(r, number, args, {buffer, buffer_size - 1});
  buffer[length++] = '\n';
  buffer[length] = '\0';
  return static_cast<int>(length);
}

// Writes "<head><text>\n" in one write, so that lines of different tasks and threads never mix;
// a longer line is cut but still ends in its newline. Returns the characters written.
int write_line(const char* head, const char* text) {
  char line[line_bytes];
  int length = std::snprintf(line, sizeof line, "%s%s\n", head, text);
  if (length < 0) return 0;
  if (static_cast<std::size_t>(length) >= sizeof line) {
    length = sizeof line - 1;
    line[length - 1] = '\n';
  }
  write_text(STDERR_FILENO, {line, static_cast<std::size_t>(length)});
  return length;
}

int to_standard_error(Severity severity, const Resolved& r, int number,
                      std::span<const MessageArg> args) {
  char text[text_bytes];
  render_message(r, number, args, text);
  char head[id_bytes + 16] = "";
  if (severity != Severity::text) std::snprintf(head, sizeof head, "%s%s ", label(severity), r.id);
  return write_line(head, text);
}

}  // namespace

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LockMsg() { message_lock().lock(); }
void UnlockMsg() { message_lock().unlock(); }

CatalogHandle initMessage_noX(std::string_view file, int set, std::span<const char* const> ids) {
  if (set != catalog_set || file.size() >= name_bytes || !has_catalog(file)) return catalog_closed;
  std::lock_guard guard(open_catalogs.lock);
  for (std::size_t handle = 1; handle < open_catalog_slots; ++handle) {
    OpenCatalog& slot = open_catalogs.slots[handle];
    if (slot.open) continue;
    slot.open = true;
    std::memcpy(slot.name, file.data(), file.size());
    slot.name[file.size()] = '\0';
    slot.ids = ids;
    return static_cast<CatalogHandle>(handle);
  }
  return catalog_closed;
}

int closeMessage_noX(CatalogHandle catalog) {
  constexpr int not_open = -1;
  if (catalog < 1 || static_cast<std::size_t>(catalog) >= open_catalog_slots) return not_open;
  std::lock_guard guard(open_catalogs.lock);
  OpenCatalog& slot = open_catalogs.slots[catalog];
  if (!slot.open) return not_open;
  slot = OpenCatalog{};
  return 0;
}

Destination setMessageDestination_noX(Destination to, DestinationScope) {
  const Destination before = destination;
  destination = to;
  return before;
}

void setMessageBuffer(char* to, std::size_t size) {
  buffer = to;
  buffer_size = to == nullptr ? 0 : size;
}

int say_message(Severity severity, CatalogHandle catalog, int number,
                std::span<const MessageArg> args) {
  if (!shown(severity)) return 0;
  const Resolved r = resolve(catalog, number);
  std::lock_guard guard(message_lock());
  return destination == Destination::buffer ? to_buffer(r, number, args)
                                            : to_standard_error(severity, r, number, args);
}

void say_debug(int level, std::string_view format, std::span<const MessageArg> args) {
  constexpr int first_level = 1;
  if (info_level() <
      static_cast<int>(InfoLevel::trace) + std::max(level, first_level) - first_level)
    return;
  char text[text_bytes];
  std::size_t length = render(format, args, text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  write_line("DEBUG: ", text);
}

}  // namespace roq
