#include "mpi/coll/shm/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "mpi/comm/info.h"

namespace mpi::coll::shm {

ShmSettings shm_settings;

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// A size text with an optional leading "+"; -1 when unreadable.
std::int64_t size_text(const char* text) {
  if (*text == '+') ++text;
  return _convert_M_K(text);
}

}  // namespace

bool shm_switched_off(const char* (*lookup)(const char*)) {
  const char* shared_memory = lookup("MP_SHARED_MEMORY");
  return lookup("MP_S_SHARED_MEMORY") != nullptr ||
         (shared_memory != nullptr && equals_ignoring_case(shared_memory, "NO") &&
          lookup("MP_S_SHMCC") == nullptr);
}

ShmSettings read_shm_settings(const char* (*lookup)(const char*), void (*say)(const char*)) {
  ShmSettings s;
  const char* log = lookup("MP_S_CCFB_LOG");
  s.fblog = log != nullptr && equals_ignoring_case(log, "YES");

  char notice[128];
  if (const char* v = lookup("MP_S_SHMCC_BUFSIZE")) {
    // Below the small forms' needs or above what leaves one block, the default stays; the
    // buffer is a whole number of 8-byte elements, so chunks of 1/8 of it stay aligned.
    constexpr std::int64_t element = 8;
    const std::int64_t b = size_text(v) / element * element;
    if (b >= min_buf_size && b <= max_buf_size) {
      s.buf_size = b;
      std::snprintf(notice, sizeof notice, "Altering scratch buffer to %d \n ", int(b));
      say(notice);
    }
  }
  if (const char* v = lookup("MP_S_SHMCC_THRESH")) {
    const std::int64_t t = size_text(v);
    if (t >= 0) {
      s.xmem_thresh = t;
      std::snprintf(notice, sizeof notice, "Altering cp_in/cp_out ceiling to %d \n ", int(t));
      say(notice);
    }
  }
  if (s.xmem_thresh > s.buf_size) {
    s.xmem_thresh = s.buf_size;
    std::snprintf(notice, sizeof notice,
                  "Xmem threshhold cannot exceed buffer size. Forcing it to %d\n", int(s.buf_size));
    say(notice);
  }
  if (const char* v = lookup("MP_S_SHMCC_POLLING_TIME")) {
    // A zero or negative polling time would leave no spin at all: one microsecond is the floor.
    s.polling_time = int(std::max(1L, std::strtol(v, nullptr, 10)));
  }
  return s;
}

}  // namespace mpi::coll::shm
