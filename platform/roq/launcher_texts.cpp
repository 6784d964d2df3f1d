/*
 * Holds the wording of the launcher's messages as a table built at compile time. An entry joins a
 * LauncherMessage number to a printf-style text, and launcher_texts hands the table out as a
 * read-only span. The directives of a text must follow the argument list beside its number in
 * launcher_catalog.h, in order and in kind: one_copy_refused, for one, takes two integers and then
 * a text. A change to either side has to be made in the other and in the callers that pass the
 * arguments.
 */
#include "platform/roq/launcher_catalog.h"

#include <array>

namespace roq {
namespace {

// M::no_network becomes {7, "No network ..."}. The number travels inside the entry, so its place
// in the table means nothing: connect_failed, 310, stands after envelope_memory_full, 312.
constexpr CatalogText text(LauncherMessage m, std::string_view t) {
  return {static_cast<int>(m), t};
}

using M = LauncherMessage;

// Each text is the reason, two blanks, then the details.
constexpr std::array texts{
    text(M::statistics_not_written,
         "Statistics not written  %s could not write the message statistics"),
    text(M::statistics_not_zeroed,
         "Statistics not reset  %s could not reset the message statistics"),
    text(M::no_network,
         "No network for this task  the launcher gave no network address for the task; check "
         "the %s"),
    text(M::start_failed,
         "Message passing could not start  start-up failed with code %d (the messages above say "
         "why); the task ends"),
    text(M::no_bandwidth,
         "Bandwidth counters not available  the transport refused its statistics with code %d"),
    text(M::develop_level,
         "Extra checking is on  MP_ZAMDEVELOP=%s: arguments are checked more closely and the job "
         "runs slower"),
    text(M::bad_setting, "Invalid setting  %s does not accept the value \"%s\""),
    text(M::bad_word_setting,
         "Invalid setting  %s does not accept the value \"%s\"; it takes %s, in any case"),
    text(M::envelope_memory_full,
         "Envelope memory at its limit  the envelope memory, %lld bytes (MP_MSG_ENVELOPE_BUF), may "
         "grow by %d chunks of %lld bytes, and all of them are in use; a larger "
         "MP_MSG_ENVELOPE_BUF holds more pending requests"),
    text(M::connect_failed,
         "Transport connection failed  task %d could not connect to its peers: %s"),
    text(M::no_global_clock,
         "Global clock not available  MP_CLOCK_SOURCE=SWITCH asks for one clock shared by every "
         "task, but the tasks run on several machines; set MP_CLOCK_SOURCE=OS"),
    text(M::report_failed,
         "Environment report failed  MP_PRINTENV: the report could not be made (code %d), so "
         "MPI_Init fails"),
    text(M::report_not_everywhere,
         "Environment report skipped  MP_PRINTENV must be set for every task of the job, and some "
         "tasks did not set it"),
    text(M::report_script_failed,
         "Environment report script failed  MP_PRINTENV: could not run the script \"%s\""),
    text(M::report_problem, "Environment report incomplete  %s"),
    text(M::banner, "Message passing library  %s"),
    text(M::one_copy_refused,
         "Single-copy transfers refused  task %d may not read the memory of task %d (%s); large "
         "messages on this node go through shared memory in two copies"),
};

}  // namespace

// The table and its literals last as long as the program, so a caller may keep the span without
// copying the texts.
std::span<const CatalogText> launcher_texts() { return texts; }

}  // namespace roq
