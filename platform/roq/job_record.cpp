#include "platform/roq/job_record.h"

#include <cstdlib>
#include <cstring>

#include "platform/roq/job.h"

namespace roq {
namespace {

constexpr std::size_t device_bytes = 8;
constexpr int stdin_task = 0;

struct Device {
  char name[device_bytes + 1] = "lo";  // a task on its own talks only to itself
};

// MP_CHILD_INET_ADDR is "address:device".
Device read_device() {
  Device d;
  const char* address = std::getenv("MP_CHILD_INET_ADDR");
  const char* colon = address == nullptr ? nullptr : std::strchr(address, ':');
  if (colon != nullptr && colon[1] != '\0') {
    std::strncpy(d.name, colon + 1, device_bytes);
    d.name[device_bytes] = '\0';
  }
  return d;
}

}  // namespace

JobRecord& mp_env() {
  static JobRecord record{.tasks = place().tasks, .task = place().task};
  return record;
}

int mp_procs() { return mp_env().tasks; }

const char* mp_zamlib() { return "ip"; }

const char* mp_zamdevice() {
  static const Device device = read_device();
  return device.name;
}

int mp_stdinmode() { return stdin_task; }
int mp_stdoutmode() { return static_cast<int>(StreamMode::unordered); }

}  // namespace roq
