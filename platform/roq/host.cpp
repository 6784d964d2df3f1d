#include "platform/roq/host.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace roq {

int mpc_gethostname(char* buffer, int length) {
  constexpr int failed = -1;
  if (buffer == nullptr || length < 1) return failed;
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return failed;
  name[HOST_NAME_MAX] = '\0';
  const std::size_t kept = std::min(std::strlen(name), static_cast<std::size_t>(length - 1));
  std::memcpy(buffer, name, kept);
  buffer[kept] = '\0';
  return 0;
}

UsInfoResult _us_info(AdapterSource, char**) { return us_info_not_available; }

}  // namespace roq
