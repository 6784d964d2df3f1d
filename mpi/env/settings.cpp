#include "mpi/env/settings.h"

#include "mpi/comm/info.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mpi {

int _mpi_cc_use_scr_buf = 1;
int _mpi_cc_debug = 0;
int _mpi_use_13c_alg = 1;
int _mpi_use_dsk_alg = 1;
int _mpi_dsk_debug = 0;
int _mpi_cc_debug_alltoall_alg = 0;
int _mpi_cc_debug_bcast_alg = 0;
int _mpi_cc_debug_reduce_alg = 0;
int _mpi_cc_debug_scatter_alg = 0;
int _mpi_cc_debug_gather_alg = 0;
int _mpi_cc_debug_allgather_alg = 0;
int _mpi_cc_debug_allreduce_alg = 0;
int _mpi_cc_debug_allgatherv_alg = 0;
int _mpi_cc_debug_barrier_alg = 0;
int _mp_atoa_switch_point = 0;
int _mp_atoa_perm = 1;
int _mpi_atoa_wait_thresh = 0;
int _mpi_atoa_wait_cnt = 0;
int _mpi_atoa_ready_send = 1;
int _mpi_atoa_recv_first = 0;

int _mpi_ppbcast_min_msg_size = 262144;
int _mpi_ppbcast_param = 0;
int _mpi_bulk_xfer_enabled = 0;
int _mpi_bulk_min_msg_size = 0;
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

// How a variable's text becomes its global's value. Words compare without case.
enum class Rule {
  number,        // strtol; unset keeps the default
  no_clears,     // "NO" gives 0
  yes_sets,      // "YES" gives 1
  no_or_number,  // "NO" gives 0, anything else its number
  yes_or_no,     // "YES" gives 1, "NO" gives -1
  kilobytes,     // a number of KiB, stored in bytes
};

struct Setting {
  const char* variable;
  int* global;
  int initial;
  Rule rule;
};

const Setting collective_settings[] = {
    {"MP_CC_SCRATCH_BUF", &_mpi_cc_use_scr_buf, 1, Rule::no_clears},
    {"MP_S_CC_DEBUG", &_mpi_cc_debug, 0, Rule::yes_sets},
    {"MP_S_USE_13C_ALG", &_mpi_use_13c_alg, 1, Rule::no_or_number},
    {"MP_S_USE_DSK_ALG", &_mpi_use_dsk_alg, 1, Rule::no_clears},
    {"MP_S_DSK_DEBUG", &_mpi_dsk_debug, 0, Rule::yes_sets},
    {"MP_S_ATOA_ALG", &_mpi_cc_debug_alltoall_alg, 0, Rule::number},
    {"MP_S_BCAST_ALG", &_mpi_cc_debug_bcast_alg, 0, Rule::number},
    {"MP_S_REDUCE_ALG", &_mpi_cc_debug_reduce_alg, 0, Rule::number},
    {"MP_S_SCATTER_ALG", &_mpi_cc_debug_scatter_alg, 0, Rule::number},
    {"MP_S_GATHER_ALG", &_mpi_cc_debug_gather_alg, 0, Rule::number},
    {"MP_S_ALGA_ALG", &_mpi_cc_debug_allgather_alg, 0, Rule::number},
    {"MP_S_ALLREDUCE_ALG", &_mpi_cc_debug_allreduce_alg, 0, Rule::number},
    {"MP_S_ALGAV_ALG", &_mpi_cc_debug_allgatherv_alg, 0, Rule::number},
    {"MP_S_BARRIER_ALG", &_mpi_cc_debug_barrier_alg, 0, Rule::number},
    {"MP_S_ATOA_PERM", &_mp_atoa_perm, 1, Rule::no_clears},
    {"MP_S_ATOA_WAIT_THRESH", &_mpi_atoa_wait_thresh, 0, Rule::number},
    {"MP_S_ATOA_WAIT_CNT", &_mpi_atoa_wait_cnt, 0, Rule::number},
    {"MP_S_ATOA_READY_SEND", &_mpi_atoa_ready_send, 1, Rule::no_clears},
    {"MP_S_ATOA_RECV_FIRST", &_mpi_atoa_recv_first, 0, Rule::yes_or_no},
};

const Setting node_aware_settings[] = {
    {"MP_S_PPB_MIN_MSG_SIZE", &_mpi_ppbcast_min_msg_size, 262144, Rule::kilobytes},
    {"MP_S_PPB_PARAM", &_mpi_ppbcast_param, 0, Rule::number},
    {"MP_S_BCAST_ALPHA", &_mpi_s_bcast_alpha, -1, Rule::number},
    {"MP_S_BCAST_MULTI", &_mpi_s_bcast_multi, 0, Rule::number},
    {"MP_S_BCAST_SHMBUF", &_mpi_s_bcast_shmbuf, 1, Rule::number},
    {"MP_S_BCAST_BCOST", &_mpi_s_bcast_bcost, 0, Rule::number},
    {"MP_S_BCAST_ACOST", &_mpi_s_bcast_acost, 0, Rule::number},
    {"MP_S_REDUCE_ALPHA", &_mpi_s_reduce_alpha, -1, Rule::number},
    {"MP_S_REDUCE_MULTI", &_mpi_s_reduce_multi, 0, Rule::number},
    {"MP_S_REDUCE_SHMBUF", &_mpi_s_reduce_shmbuf, 1, Rule::number},
    {"MP_S_ALLREDUCE_ALPHA", &_mpi_s_allreduce_alpha, -1, Rule::number},
    {"MP_S_ALLREDUCE_MULTI", &_mpi_s_allreduce_multi, 0, Rule::number},
    {"MP_S_BARRIER_ALPHA", &_mpi_s_barrier_alpha, -1, Rule::number},
    {"MP_S_BARRIER_MULTI", &_mpi_s_barrier_multi, 0, Rule::number},
    {"MP_S_BARRIER_BCOST", &_mpi_s_barrier_bcost, 0, Rule::number},
    {"MP_S_BARRIER_ACOST", &_mpi_s_barrier_acost, 0, Rule::number},
};

bool is(const char* text, const char* word) { return strcasecmp(text, word) == 0; }

int apply(Rule rule, const char* text, int initial) {
  switch (rule) {
    case Rule::number:
      return int(std::strtol(text, nullptr, 10));
    case Rule::no_clears:
      return is(text, "NO") ? 0 : initial;
    case Rule::yes_sets:
      return is(text, "YES") ? 1 : initial;
    case Rule::no_or_number:
      return is(text, "NO") ? 0 : int(std::strtol(text, nullptr, 10));
    case Rule::yes_or_no:
      return is(text, "YES") ? 1 : is(text, "NO") ? -1 : initial;
    case Rule::kilobytes:
      return int(std::strtol(text, nullptr, 10) << 10);
  }
  return initial;
}

template <std::size_t N>
void read_table(const Setting (&table)[N]) {
  for (const Setting& s : table) {
    const char* text = std::getenv(s.variable);
    *s.global = text ? apply(s.rule, text, s.initial) : s.initial;
  }
}

}  // namespace

void read_collective_settings(int eager_limit, int own_task, bool (*bulk_query)(int* min_size)) {
  read_table(collective_settings);
  const char* switch_point = std::getenv("MP_S_ATOA_SWITCH_POINT");
  _mp_atoa_switch_point = switch_point ? int(_convert_M_K(switch_point)) : eager_limit;

  if (_mpi_use_13c_alg) {
    read_table(node_aware_settings);
    int min_size = -1;
    if (bulk_query && bulk_query(&min_size)) {
      _mpi_bulk_xfer_enabled = 1;
      if (min_size != -1) _mpi_bulk_min_msg_size = min_size;
    }
  }
  if (own_task == 0 && _mpi_dsk_debug) {
    std::fprintf(stderr, "%s, %d\n", "_mp_atoa_perm", _mp_atoa_perm);
    std::fprintf(stderr, "%s, %d\n", "_mp_atoa_switch_point", _mp_atoa_switch_point);
    std::fprintf(stderr, "%s, %d\n", "_mpi_atoa_wait_thresh", _mpi_atoa_wait_thresh);
    std::fprintf(stderr, "%s, %d\n", "_mpi_atoa_wait_cnt", _mpi_atoa_wait_cnt);
  }
}

void read_io_settings() {
  if (const char* text = std::getenv("MP_IO_BUFFER_SIZE"))
    _mpi_io_dbufsize = int(_convert_M_K(text[0] == '+' ? text + 1 : text));
  _mpi_io_errlog = std::getenv("MP_IO_ERRLOG") && is(std::getenv("MP_IO_ERRLOG"), "YES");
  _mpi_s_errdump = std::getenv("MP_S_IO_TRACING") && is(std::getenv("MP_S_IO_TRACING"), "YES");
  if (_mpi_s_errdump)
    if (const char* text = std::getenv("MP_S_IO_TRACINGOFFSET"))
      _mpi_errdump_offset = std::strtoll(text, nullptr, 10);
  if (const char* text = std::getenv("MP_S_IOLIST_INC"))
    _mpi_io_iolist_inc = int(std::strtol(text, nullptr, 10));
  if (const char* text = std::getenv("MP_S_IO_RESPONDERS"))
    _mpi_io_responders = int(std::strtol(text, nullptr, 10));
  if (const char* text = std::getenv("MP_S_KIRZ_MAR")) {
    const long n = std::strtol(text, nullptr, 10);
    _mpi_s_kirz_mar = n > 8 ? 8 : n < 0 ? 0 : int(n);
  }
}

}  // namespace mpi
