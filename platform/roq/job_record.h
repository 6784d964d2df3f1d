// The job record: what a task knows of its job from the launcher, as the layers above read it,
// and the launcher's names for the transport and the standard streams. Everything is valid from
// the moment the library is loaded, static constructors included. Only the develop level ever
// changes: the job start sets it once, while every entry point reads it.
#pragma once

#include <atomic>

namespace roq {

// How closely the library checks its callers (MP_ZAMDEVELOP).
enum class DevelopLevel : int { minimum = 0, normal = 1, debug = 2, develop = 3 };

struct JobRecord {
  int tasks;  // tasks in the job
  int task;   // own task id, from 0
  std::atomic<int> develop_level{static_cast<int>(DevelopLevel::normal)};
};

JobRecord& mp_env();

// The task count handed to the job start.
int mp_procs();

// The transport's kind and device, as the names of device-specific settings use them
// ("MP_CCL_TIMING_<kind>_<device>"): "ip" and the device of MP_CHILD_INET_ADDR ("lo" for a task
// started without a launcher). Never null; the device has at most 8 characters.
const char* mp_zamlib();
const char* mp_zamdevice();

// How the launcher handles the standard streams. A mode from 0 up is the one task that gets the
// stream; the others are these.
enum class StreamMode : int { all = -1, ordered = -2, unordered = -3, none = -9 };

// Standard input goes to task 0; output lines of all tasks pass as they come.
int mp_stdinmode();
int mp_stdoutmode();

}  // namespace roq
