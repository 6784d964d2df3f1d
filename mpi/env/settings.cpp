#include "mpi/env/settings.h"

#include "mpi/coll/cost_model.h"
#include "mpi/comm/info.h"
#include "mpi/io/buffer_size.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace mpi {

int _mpi_s_bcast_alpha = -1;
int _mpi_s_bcast_multi = 0;
int _mpi_s_bcast_shmbuf = 1;
int _mpi_s_bcast_bcost = 0;
int _mpi_s_bcast_acost = 0;
int _mpi_s_reduce_alpha = -1;
int _mpi_s_reduce_multi = 0;
int _mpi_s_reduce_shmbuf = 1;
int _mpi_s_allreduce_alpha = -1;
int _mpi_s_allreduce_multi = 0;
int _mpi_s_barrier_alpha = -1;
int _mpi_s_barrier_multi = 0;
int _mpi_s_barrier_bcost = 0;
int _mpi_s_barrier_acost = 0;

int _mpi_shared_memory = 0;

int _mpi_io_dbufsize = -16;
int _mpi_io_errlog = 0;
int _mpi_s_errdump = 0;
std::int64_t _mpi_errdump_offset = 0;
int _mpi_io_iolist_inc = 16384;
int _mpi_io_responders = 4;
int _mpi_s_kirz_mar = 0;

namespace {

// A setting read as a decimal number; unset keeps the default.
struct Setting {
  const char* variable;
  int* global;
  int initial;
};

const Setting node_aware_settings[] = {
    {"MP_S_BCAST_ALPHA", &_mpi_s_bcast_alpha, -1},
    {"MP_S_BCAST_MULTI", &_mpi_s_bcast_multi, 0},
    {"MP_S_BCAST_SHMBUF", &_mpi_s_bcast_shmbuf, 1},
    {"MP_S_BCAST_BCOST", &_mpi_s_bcast_bcost, 0},
    {"MP_S_BCAST_ACOST", &_mpi_s_bcast_acost, 0},
    {"MP_S_REDUCE_ALPHA", &_mpi_s_reduce_alpha, -1},
    {"MP_S_REDUCE_MULTI", &_mpi_s_reduce_multi, 0},
    {"MP_S_REDUCE_SHMBUF", &_mpi_s_reduce_shmbuf, 1},
    {"MP_S_ALLREDUCE_ALPHA", &_mpi_s_allreduce_alpha, -1},
    {"MP_S_ALLREDUCE_MULTI", &_mpi_s_allreduce_multi, 0},
    {"MP_S_BARRIER_ALPHA", &_mpi_s_barrier_alpha, -1},
    {"MP_S_BARRIER_MULTI", &_mpi_s_barrier_multi, 0},
    {"MP_S_BARRIER_BCOST", &_mpi_s_barrier_bcost, 0},
    {"MP_S_BARRIER_ACOST", &_mpi_s_barrier_acost, 0},
};

bool is(const char* text, const char* word) { return strcasecmp(text, word) == 0; }

constexpr std::int64_t max_kirz_mar = 8;

// A decimal number from low to high, with blanks around it and an optional sign; none for any
// other text, or a number outside the range or beyond 64 bits.
std::optional<std::int64_t> whole_number(const char* text, std::int64_t low, std::int64_t high) {
  std::string_view t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t n = 0;
  const auto [stop, failure] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || failure != std::errc{} || stop != t.data() + t.size() || n < low || n > high)
    return std::nullopt;
  return n;
}

template <std::size_t N>
void read_table(const Setting (&table)[N]) {
  for (const Setting& s : table) {
    const char* text = std::getenv(s.variable);
    *s.global = text ? int(std::strtol(text, nullptr, 10)) : s.initial;
  }
}

}  // namespace

// The collectives read their own table of settings; start-up adds what only it knows: the size
// form of the switch point, the transport's bulk path, the node-aware tuning, and the report.
void read_collective_settings(int eager_limit, int own_task, bool (*bulk_query)(int* min_size)) {
  coll::Settings& c = coll::settings;
  c = coll::read_settings([](const char* name) -> const char* { return std::getenv(name); },
                          eager_limit);
  if (const char* text = std::getenv("MP_S_ATOA_SWITCH_POINT"))
    c.atoa_switch_point =
        int(std::min<std::int64_t>(_convert_M_K(text), std::numeric_limits<int>::max()));
  c.shared_memory = _mpi_shared_memory != 0;

  if (c.use_13c_alg) {
    read_table(node_aware_settings);
    int min_size = -1;
    if (bulk_query && bulk_query(&min_size)) {
      c.bulk_xfer_enabled = 1;
      if (min_size != -1) c.bulk_min_msg_size = min_size;
    }
  }
  if (own_task == 0 && c.dsk_debug) {
    std::fprintf(stderr, "%s, %d\n", "_mp_atoa_perm", c.atoa_perm);
    std::fprintf(stderr, "%s, %d\n", "_mp_atoa_switch_point", c.atoa_switch_point);
    std::fprintf(stderr, "%s, %d\n", "_mpi_atoa_wait_thresh", c.atoa_wait_thresh);
    std::fprintf(stderr, "%s, %d\n", "_mpi_atoa_wait_cnt", c.atoa_wait_cnt);
  }
}

std::vector<const char*> read_io_settings() {
  std::vector<const char*> refused;
  const auto number = [&](const char* variable, std::int64_t low, std::int64_t high, auto* global) {
    const char* text = std::getenv(variable);
    if (!text) return;
    if (const std::optional<std::int64_t> n = whole_number(text, low, high))
      *global = static_cast<std::remove_pointer_t<decltype(global)>>(*n);
    else
      refused.push_back(variable);
  };
  if (const char* text = std::getenv("MP_IO_BUFFER_SIZE")) {
    // A request above the largest buffer, however large, asks for the largest.
    const std::int64_t bytes = _convert_M_K(text[0] == '+' ? text + 1 : text);
    if (bytes < 0)
      refused.push_back("MP_IO_BUFFER_SIZE");
    else
      _mpi_io_dbufsize = int(std::min(bytes, max_buffer_size));
  }
  _mpi_io_errlog = std::getenv("MP_IO_ERRLOG") && is(std::getenv("MP_IO_ERRLOG"), "YES");
  _mpi_s_errdump = std::getenv("MP_S_IO_TRACING") && is(std::getenv("MP_S_IO_TRACING"), "YES");
  if (_mpi_s_errdump)
    number("MP_S_IO_TRACINGOFFSET", std::numeric_limits<std::int64_t>::min(),
           std::numeric_limits<std::int64_t>::max(), &_mpi_errdump_offset);
  // An access list must hold at least one piece, and a task at least one standing receive for
  // the commands of the others.
  number("MP_S_IOLIST_INC", 1, std::numeric_limits<int>::max(), &_mpi_io_iolist_inc);
  number("MP_S_IO_RESPONDERS", 1, std::numeric_limits<int>::max(), &_mpi_io_responders);
  if (const char* text = std::getenv("MP_S_KIRZ_MAR")) {
    // Any number counts, clamped to the ranges a hint can carry.
    const std::optional<std::int64_t> n = whole_number(
        text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    if (n)
      _mpi_s_kirz_mar = int(std::clamp<std::int64_t>(*n, 0, max_kirz_mar));
    else
      refused.push_back("MP_S_KIRZ_MAR");
  }
  return refused;
}

}  // namespace mpi
