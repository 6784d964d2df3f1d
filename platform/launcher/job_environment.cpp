#include "platform/launcher/job_environment.h"

#include <cstdlib>

extern char** environ;

namespace roq::launcher {
namespace {

// clang-format off
constexpr std::string_view login_names[] = {
    // the host and the shell's own state
    "HOSTNAME", "HOST", "SHLVL", "PWD", "OLDPWD", "_",
    // what the login sets from the host's user database
    "HOME", "USER", "LOGNAME", "SHELL", "MAIL",
    // the terminal and the display
    "TERM", "COLORTERM", "COLUMNS", "LINES", "DISPLAY", "XAUTHORITY", "WINDOWID",
    "TMUX", "TMUX_PANE", "STY", "WINDOW",
    // the login session and its credentials
    "XDG_RUNTIME_DIR", "XDG_SEAT", "XDG_VTNR", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER",
    "KRB5CCNAME",
};
constexpr std::string_view login_prefixes[] = {"SSH_", "XDG_SESSION_"};
// clang-format on

std::string_view name_of(std::string_view setting) { return setting.substr(0, setting.find('=')); }

}  // namespace

bool describes_the_login(std::string_view name) {
  for (std::string_view login : login_names)
    if (name == login) return true;
  for (std::string_view prefix : login_prefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

std::vector<std::string> job_environment(const char* const* environment) {
  std::vector<std::string> settings;
  for (const char* const* at = environment; *at != nullptr; ++at) {
    const std::string_view setting{*at};
    const std::string_view name = name_of(setting);
    if (name.empty() || name.size() == setting.size() || describes_the_login(name)) continue;
    settings.emplace_back(setting);
  }
  return settings;
}

void adopt_job_environment(const std::vector<std::string>& settings) {
  // Names first: unsetting changes environ under an iteration.
  std::vector<std::string> others;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view name = name_of(*at);
    if (!describes_the_login(name)) others.emplace_back(name);
  }
  for (const std::string& name : others) ::unsetenv(name.c_str());
  for (const std::string& setting : settings) {
    const std::string_view name = name_of(setting);
    if (name.empty() || name.size() == setting.size() || describes_the_login(name)) continue;
    ::setenv(std::string{name}.c_str(), setting.c_str() + name.size() + 1, 1);
  }
}

}  // namespace roq::launcher
