/*
 * Prices collective algorithms in seconds and turns environment variables into the settings that
 * steer them. At start-up performance_inputs gathers one task's network, override text and
 * processor; _check_performance makes a row of them, takes the maximum over the tasks and passes
 * it to install, which fills the global model. costs_for reads that model, so estimates made
 * earlier rest on the defaults. highradix stands apart from the model: it compares tree shapes
 * with weights of its own, which the settings can replace.
 */
#include "mpi/coll/cost_model.h"

#include "mpi/coll/errors.h"
#include "mpi/coll/ports.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mpi::coll {

Model model;
Settings settings;

namespace {

constexpr int devices = 13;
// The position in this array is the row index that device_row finds, so the row_ constants below
// must follow any entry that moves: ib sits at 11 and zlex at 12.
constexpr std::array<const char*, devices> dev_array = {
    "",          "eth",  "tr",           "fddi",           "atm",
    "qyr2",      "qyr3", "ORVEK,QYR3KV", "ORVEK,Corvane2", "ORVEK,Tarnplex",
    "ORVEK,WQT", "ib",   "zlex"};

constexpr int row_default = 0, row_eth = 1, row_ib = 11, row_zlex = 12;
// Latency is in seconds and the later columns in seconds per byte: 1.0e-8 is what an override of
// 100 MB/s would give, since 1e-6 / 100 = 1.0e-8.
constexpr Row us_default = {1.0, 3.8e-5, 1.25e-8, 1.2e-8, 1.0e-8, 1.6e-8};
constexpr Row us_ib = {1.0, 1.0e-5, 1.0e-9, 8.3e-10, 8.3e-10, 1.3e-9};
constexpr Row ip_eth = {1.0, 3.5e-6, 9.0e-7, 8.5e-7, 1.0e-8, 1.6e-8};
constexpr Row ip_ib = {1.0, 1.5e-4, 7.6e-9, 7.6e-9, 8.3e-10, 1.3e-9};

// Without an override, install takes the first of these single-node rows when no processor family
// was recognised and the second for a known one.
constexpr Row pureshm_none = {1.0, 8.6e-6, 3.17e-9, 2.85e-9, 4.25e-9, 6.8e-9};
constexpr Row pureshm_known = {1.0, 5.0e-6, 1.0e-9, 1.0e-9, 8.3e-10, 1.3e-9};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed; hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

Row table_row(bool user_space, int index) {
  if (user_space) return index == row_ib || index == row_zlex ? us_ib : us_default;
  // The IP table has rows for Ethernet and InfiniBand only; other indexes fall back to Ethernet.
  return index == row_ib ? ip_ib : ip_eth;
}

constexpr double per_port_barrier = 1.5, per_level_barrier = 5.0;
constexpr double per_port_bcast = 0.5, per_level_bcast = 6.5;
constexpr double hundredths = 0.01;

// Settings carry hundredths as whole numbers, so 150 gives 1.5. Zero, the unset value, and
// negative numbers keep the built-in weight.
double weight(int setting, double built_in) {
  return setting > 0 ? setting * hundredths : built_in;
}

}  // namespace

Costs costs_for(int nnodes) {
  // Both conditions are needed: a group on one node without the shared-memory path still pays the
  // job-wide costs. Column 0, the saturation, is left out, so p[1] to p[5] line up with the five
  // fields of Costs.
  if (settings.shared_memory && nnodes == 1) {
    const Row& p = model.pureshm;
    return {p[1], p[2], p[3], p[4], p[5]};
  }
  return {model.latency, model.comm_spb, model.exch_spb, model.copy_spb, model.reduce_spb};
}

Arch arch_from_cpuinfo(std::string_view text) {
  // find gives npos, the largest possible value, for an absent name, so the minimum below is the
  // earliest name present and equals npos only when all three are absent. The match is
  // case-sensitive; "GenuineIntel" counts as intel.
  const auto intel = text.find("Intel"), amd = text.find("AMD"), zenta = text.find("ZENTA");
  // The first of the three names in the text decides.
  const auto first = std::min({intel, amd, zenta});
  if (first == std::string_view::npos) return Arch::none;
  if (first == intel) return Arch::intel;
  if (first == amd) return Arch::amd;
  return Arch::zenta;
}

Arch probe_arch() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return Arch::none;
  // The text is read piece by piece until nothing more comes, because files under /proc do not
  // report a usable size in advance.
  constexpr std::size_t piece = 1024;
  std::string text;
  char buffer[piece];
  std::size_t got;
  while ((got = std::fread(buffer, 1, piece, f)) > 0) text.append(buffer, got);
  std::fclose(f);
  return arch_from_cpuinfo(text);
}

Row device_row(const DeviceQuery& q) {
  // A user-space network has no address to parse; its row always comes from the name.
  const bool by_name = q.user_space || q.device.starts_with("css") || q.device.starts_with("sn") ||
                       equals_ignoring_case(q.devtype, "IB");
  // Outside user space, only a device starting with css or sn, or a devtype of IB, gets as far as
  // the name search. There the name stays "ib", since only user space can change it.
  if (!by_name) return table_row(q.user_space, row_eth);
  std::string_view name = "ib";
  if (q.user_space && equals_ignoring_case(q.devtype, "ZLEX")) name = "zlex";
  if (q.user_space && equals_ignoring_case(q.devtype, "QLOM")) name = "qlom";
  int index = row_default;
  // Starting at 5 skips the empty string at index 0, which is a prefix of every name. The loop
  // runs on after a match, so the last matching row would win; "qlom" matches no entry and keeps
  // row_default.
  for (int i = 5; i < devices; ++i) {
    if (name.starts_with(dev_array[i])) index = i;
  }
  return table_row(q.user_space, index);
}

// strtod stops at the colon by itself, and a field that is empty, zero or negative leaves its
// column alone, saturation excepted. With "5:1000" the latency becomes 5e-6 and comm becomes 1e-6
// / 1000 = 1e-9, while the other four columns keep their values.
Row apply_override(Row row, std::string_view text) {
  constexpr int fields = 6;
  constexpr double micro = 1e-6;
  // strchr and strtod need a terminated string, which a string_view does not promise.
  std::string copy(text);
  const char* p = copy.c_str();
  for (int field = 0; field < fields; ++field) {
    const char* colon = std::strchr(p, ':');
    const double v = std::strtod(p, nullptr);
    switch (field) {
      case 0:
        if (v > 0) row[1] = v * micro;
        break;
      case 1:
        if (v > 0) row[2] = micro / v;
        break;
      case 2:
        if (v > 0) row[3] = micro / v;
        break;
      // The fourth field goes to column 0, so text order and column order differ from here on.
      // Values outside 0 to 1 become 1.0; a zero is stored, and an empty field reads as zero.
      case 3: row[0] = v > 1.0 || v < 0.0 ? 1.0 : v; break;
      case 4:
        if (v > 0) row[4] = micro / v;
        break;
      case 5:
        if (v > 0) row[5] = micro / v;
        break;
    }
    // A short text ends here and later columns stay as they came; anything after the sixth field
    // is ignored.
    if (colon == nullptr) break;
    p = colon + 1;
  }
  return row;
}

void install(const Row& job_maxima, bool overridden, Arch arch) {
  model.saturation = job_maxima[0];
  model.latency = job_maxima[1];
  model.comm_spb = job_maxima[2];
  model.exch_spb = job_maxima[3];
  model.copy_spb = job_maxima[4];
  model.reduce_spb = job_maxima[5];
  // Without an override the single-node row depends on this task's own processor and not on the
  // job-wide maxima.
  model.pureshm = overridden ? job_maxima : arch == Arch::none ? pureshm_none : pureshm_known;
}

// The result borrows its text: device.device views the caller's `device` string, and the devtype
// and override text point at what lookup returned. All of it must stay alive and unchanged until
// _check_performance has used it.
PerformanceInputs performance_inputs(const char* (*lookup)(const char*),
                                     std::string (*parse_address)(const char* address, int child),
                                     const char* zamlib, const char* zamdevice,
                                     std::string& device) {
  PerformanceInputs in{};
  in.device.user_space =
      lookup("MP_MPI_NETWORK") != nullptr || lookup("MP_VORN_NETWORK") != nullptr;
  const char* devtype = lookup("MP_DEVTYPE");
  in.device.devtype = devtype != nullptr ? devtype : "";
  if (!in.device.user_space) {
    const char* child = lookup("MP_CHILD_INET_ADDR");
    // The child address wins when both variables are set, and the flag passed to parse_address
    // tells which of the two supplied it.
    const char* address = child != nullptr ? child : lookup("MP_VORN_INET_ADDR");
    if (address == nullptr)
      ports.core.fatal(code(Err::internal_failure), __LINE__, "cost_model.cpp", -1);
    device = parse_address(address, child != nullptr ? 1 : 0);
    in.device.device = device;
  }
  char name[256];
  std::snprintf(name, sizeof name, "MP_CCL_TIMING_%s_%s", zamlib, zamdevice);
  in.override_text = lookup(name);
  if (in.override_text == nullptr) in.override_text = lookup("MP_S_CC_TIMING");
  in.arch = probe_arch();
  return in;
}

int _check_performance(const PerformanceInputs& in, int (*allreduce_max)(double* values, int n)) {
  Row row = device_row(in.device);
  // The override goes in before the reduction, so a value set on one task alone reaches the job
  // only where it is the largest. If the reduction fails, the model keeps its previous contents.
  if (in.override_text != nullptr) row = apply_override(row, in.override_text);
  if (int rc = allreduce_max(row.data(), static_cast<int>(row.size()))) return rc;
  install(row, in.override_text != nullptr, in.arch);
  return 0;
}

// For a positive normal x, splits it into m * 2^e with m at least 0.5 and below 1, takes the root
// of m and scales it by the root of 2^e. For x = 8, m is 0.5 and e is 4, giving 0.7071 * 4 =
// 2.828.
double _mpi_sqrt(double x) {
  constexpr int exponent_shift = 52;
  constexpr std::uint64_t exponent_mask = 0x7ffULL << exponent_shift;
  constexpr int half_exponent = 1022;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // A set sign bit, negative zero included, hands x back unchanged instead of giving a NaN.
  if (bits >> 63) return x;
  const int e = static_cast<int>((bits & exponent_mask) >> exponent_shift) - half_exponent;
  const double m = std::bit_cast<double>(
      (bits & ~exponent_mask) | (static_cast<std::uint64_t>(half_exponent) << exponent_shift));
  constexpr int bias = 1023;
  double scale =
      std::bit_cast<double>(static_cast<std::uint64_t>((e >> 1) + bias) << exponent_shift);
  // The shift above halves e rounding down, for negative e too, so an odd e leaves one factor of
  // the square root of 2. For x = 4, m is 0.5 and e is 3: 2 * 1.4142 * 0.7071 = 2.
  if (e & 1) scale *= 1.4142135623730951;
  // The start is within two percent over this range (0.71875 against 0.70711 at m = 0.5, exact at
  // m = 1). Each Newton step roughly squares the relative error, so four fixed steps suffice
  // without a convergence test.
  double y = 0.375 + 0.75 * m - 0.125 * m * m;
  for (int i = 0; i < 4; ++i) y = (y * y + m) * 0.5 / y;
  return y * scale;
}

// Prices a barrier and a broadcast tree for each radix r up to maxr and keeps the cheapest of
// each. With maxr below 1 nothing is tried and the result is 1, 1, 0.
Radices highradix(int n, int maxr, const RadixWeights& w) {
  const double ba = weight(w.barrier_acost, per_port_barrier);
  const double bb = weight(w.barrier_bcost, per_level_barrier);
  const double ca = weight(w.bcast_acost, per_port_bcast);
  const double cb = weight(w.bcast_bcost, per_level_bcast);
  Radices out{1, 1, 0};
  double best_barrier = 0, best_bcast = 0, best_exact = 0;
  for (int r = 1; r <= maxr; ++r) {
    const long long f = r + 1;
    int levels = 1;
    long long power = f;
    // Finds the smallest depth at which a tree with fan-out f reaches n nodes.
    while (power < n) {
      power *= f;
      ++levels;
    }
    int exact = 0, full = levels - 1;
    long long rem = 0;
    if (power == n) {
      exact = levels;
      full = levels;
    } else {
      // With n = 10 and r = 2, power passes 3 and 9 to reach 27, so levels is 3, full is 2 and rem
      // is 9 / 9 = 1. Under the built-in weights the barrier costs 3 * (1.5 + 5) = 19.5 and the
      // broadcast 3 * (2 * 0.5 + 6.5) = 22.5.
      rem = (n - 1) / (power / f);
    }
    // A full level's fan-in takes f / 2 rounds, the partial one's (rem + 1) / 2, both whole.
    const long long full_rounds = f / 2, partial_rounds = (rem + 1) / 2;
    const double barrier =
        full * (full_rounds * ba + bb) + (levels - full) * (partial_rounds * ba + bb);
    const double bcast = levels * (r * ca + cb);
    // Radix 1 seeds the best values, and the strict comparison keeps the smaller radix on a tie.
    if (r == 1 || barrier < best_barrier) {
      out.barrier = r;
      best_barrier = barrier;
    }
    if (r == 1 || bcast < best_bcast) {
      out.bcast = r;
      best_bcast = bcast;
    }
    // A radix is exact when its full tree has precisely n nodes, as r = 1 has for n = 8. maxr
    // itself is no candidate here, and out.exact stays 0 when none fits.
    if (r < maxr && exact > 0 && (out.exact == 0 || bcast < best_exact)) {
      out.exact = r;
      best_exact = bcast;
    }
  }
  return out;
}

// Fills a fresh Settings and leaves the global one alone. Fields without a variable here, such as
// shared_memory and the bulk-transfer pair, keep their defaults.
Settings read_settings(const char* (*lookup)(const char*), int eager_limit) {
  Settings s;
  const auto text = [lookup](const char* name) -> std::string_view {
    const char* v = lookup(name);
    return v == nullptr ? std::string_view{} : std::string_view{v};
  };
  // An unset variable reads as empty text and matches no word. Flags that default to on are
  // therefore tested against NO and those that default to off against YES, and any other word
  // leaves the default.
  const auto is = [&](const char* name, std::string_view word) {
    return equals_ignoring_case(text(name), word);
  };
  // The fallback serves only an unset variable; text that does not begin with a number gives 0.
  const auto number = [lookup](const char* name, long long fallback) {
    const char* v = lookup(name);
    return v == nullptr ? fallback : std::strtoll(v, nullptr, 10);
  };
  s.use_scr_buf = !is("MP_CC_SCRATCH_BUF", "NO");
  s.cc_debug = is("MP_S_CC_DEBUG", "YES");
  s.use_dsk_alg = !is("MP_S_USE_DSK_ALG", "NO");
  s.dsk_debug = is("MP_S_DSK_DEBUG", "YES");
  s.barrier_alg = static_cast<int>(number("MP_S_BARRIER_ALG", 0));
  s.bcast_alg = static_cast<int>(number("MP_S_BCAST_ALG", 0));
  s.reduce_alg = static_cast<int>(number("MP_S_REDUCE_ALG", 0));
  s.allreduce_alg = static_cast<int>(number("MP_S_ALLREDUCE_ALG", 0));
  s.allgather_alg = static_cast<int>(number("MP_S_ALGA_ALG", 0));
  s.allgatherv_alg = static_cast<int>(number("MP_S_ALGAV_ALG", 0));
  s.scatter_alg = static_cast<int>(number("MP_S_SCATTER_ALG", 0));
  s.gather_alg = static_cast<int>(number("MP_S_GATHER_ALG", 0));
  s.alltoall_alg = static_cast<int>(number("MP_S_ATOA_ALG", 0));
  if (lookup("MP_S_USE_13C_ALG") != nullptr) {
    s.use_13c_alg =
        is("MP_S_USE_13C_ALG", "NO") ? 0 : static_cast<int>(number("MP_S_USE_13C_ALG", 1));
  }
  if (s.use_13c_alg != 0) {
    constexpr int kilobyte_shift = 10;
    // The pipeline divides by this size: a size of 0 or below keeps the default.
    if (const long long kib = number("MP_S_PPB_MIN_MSG_SIZE", 0); kib > 0) {
      // The variable counts in units of 1024 bytes: 256 gives 262144, the same as the default.
      s.ppbcast_min_msg_size = kib << kilobyte_shift;
    }
    s.ppbcast_param = static_cast<int>(number("MP_S_PPB_PARAM", 0));
    s.radix_weights.barrier_acost = static_cast<int>(number("MP_S_BARRIER_ACOST", 0));
    s.radix_weights.barrier_bcost = static_cast<int>(number("MP_S_BARRIER_BCOST", 0));
    s.radix_weights.bcast_acost = static_cast<int>(number("MP_S_BCAST_ACOST", 0));
    s.radix_weights.bcast_bcost = static_cast<int>(number("MP_S_BCAST_BCOST", 0));
  }
  s.atoa_perm = is("MP_S_ATOA_PERM", "NO") ? 0 : 1;
  // An unset switch point takes the eager limit, so that limit must be known before the settings
  // are read.
  s.atoa_switch_point = static_cast<int>(number("MP_S_ATOA_SWITCH_POINT", eager_limit));
  s.atoa_wait_thresh = static_cast<int>(number("MP_S_ATOA_WAIT_THRESH", 0));
  s.atoa_wait_cnt = static_cast<int>(number("MP_S_ATOA_WAIT_CNT", 0));
  if (lookup("MP_S_ATOA_RECV_FIRST") != nullptr) {
    s.atoa_recv_first = is("MP_S_ATOA_RECV_FIRST", "YES") ? 1 : -1;
  }
  s.atoa_ready_send = is("MP_S_ATOA_READY_SEND", "NO") ? 0 : 1;
  return s;
}

void print_estimates(const char* routine, const char* first, double e1, const char* second,
                     double e2) {
  std::printf("\nRoutine: %s\nEstimate for %s algorithm: %f\nEstimate for %s algorithm: %f\n",
              routine, first, e1, second, e2);
}

void print_shm_choice(const char* routine) {
  std::printf("\nRoutine: %s\nShmcc algorithm is used\n", routine);
}

}  // namespace mpi::coll
