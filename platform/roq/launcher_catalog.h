// The launcher's own catalog: the messages a task prints about its start, its settings and its
// job, as opposed to the library's error messages in "qarvo.cat". It is open from the moment the
// library is loaded under the handle `roq_cat` (messages.h).
#pragma once

#include <span>
#include <string_view>

#include "platform/roq/catalog.h"

namespace roq {

inline constexpr std::string_view launcher_catalog = "roq.cat";

// The arguments each message takes are listed beside it.
enum class LauncherMessage : int {
  statistics_not_written = 5,   // (routine)
  statistics_not_zeroed = 6,    // (routine)
  no_network = 7,               // (what is missing: "network statement" or "MP_MSG_API value")
  start_failed = 8,             // (code)
  no_bandwidth = 9,             // (transport code)
  develop_level = 128,          // (MP_ZAMDEVELOP word)
  bad_setting = 309,            // (setting name, value as typed)
  connect_failed = 310,         // (task, transport's text)
  bad_word_setting = 311,       // (setting name, value as typed, the words it takes)
  envelope_memory_full = 312,   // (envelope memory in bytes, further chunks, bytes of each)
  no_global_clock = 382,        // ()
  report_failed = 456,          // (code)
  report_not_everywhere = 457,  // ()
  report_script_failed = 458,   // (script name)
  report_problem = 461,         // (a finished text)
  banner = 551,                 // (banner text)
  one_copy_refused = 552,       // (task, source task, the system's reason)
};

// The texts of the launcher's catalog, a constant table: usable before any static constructor.
std::span<const CatalogText> launcher_texts();

}  // namespace roq
