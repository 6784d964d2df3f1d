#include "platform/roq/exit_value.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace roq {
namespace {

pid_t task_process = 0;

// Runs after every exit handler that was registered later, the library's among them, and so
// sees the value they set. _exit skips the handlers registered before this one, which belong to
// the C++ runtime and to libraries below ours; the streams are flushed by hand.
void apply_exit_value(int status, void*) {
  const int value = pm_exit_value().load();
  if (value == exit_value_unset || value == status || getpid() != task_process) return;
  std::fflush(nullptr);
  _exit(value);
}

struct Armed {
  Armed() {
    task_process = getpid();
    on_exit(apply_exit_value, nullptr);
  }
};

}  // namespace

std::atomic<int>& pm_exit_value() {
  constinit static std::atomic<int> value{exit_value_unset};
  static const Armed armed;
  return value;
}

namespace {
// Armed at load as well, before the library can register its own exit handler.
[[maybe_unused]] const std::atomic<int>& arm_at_load = pm_exit_value();
}  // namespace

}  // namespace roq
