#include "mpi/env/environment_report.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mpi.h"
#include "mpi/coll/bcast.h"
#include "mpi/coll/gather.h"
#include "mpi/comm/info.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/global_lock.h"
#include "mpi/env/job_start.h"
#include "mpi/env/network_address.h"
#include "mpi/env/settings.h"
#include "mpi/env/start_services.h"
#include "platform/roq/host.h"
#include "platform/roq/job_record.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "platform/vorn/vorn.h"
#include "tavo/tavo.h"

namespace mpi {

namespace {

constexpr int script_failed = 458;
constexpr int tavo_banner_bytes = 160;
constexpr int unknown_transport = 461;
constexpr int default_timeout = 150;
constexpr std::size_t script_chunk = 2048;

enum class Form { text, integer, integer64, real, yes_no, statistics };

struct Row {
  const char* label;
  Form form;
  std::size_t offset;
  std::size_t width;  // text fields: bytes compared
};

#define FIELD(name) offsetof(printenv_t, name), sizeof(printenv_t::name)

const Row rows_before_network[] = {
    {"Library:", Form::text, FIELD(banner)},
    {"Hostname:", Form::text, FIELD(hostname)},
    {"Job ID (MP_PARTITION):", Form::integer, FIELD(job_id)},
    {"Number of Tasks (MP_PROCS):", Form::integer, FIELD(tasks)},
    {"Number of Nodes (MP_NODES):", Form::text, FIELD(nodes)},
    {"Number of Tasks per Node (MP_TASKS_PER_NODE):", Form::text, FIELD(tasks_per_node)},
    {"Library Specifier (MP_ZAMLIB):", Form::text, FIELD(library)},
    {"Adapter Name:", Form::text, FIELD(adapter)},
    {"IP Address:", Form::text, FIELD(ip_address)},
    {"Window ID:", Form::text, FIELD(window_id)},
};
const Row network_row = {"Network ID:", Form::text, FIELD(network_id)};
const Row rows_after_network[] = {
    {"Device Name (MP_ZAMDEVICE):", Form::text, FIELD(device)},
    {"Protocols in Use (MP_MSG_API):", Form::text, FIELD(msg_api)},
    {"Effective Libpath (LIBPATH):", Form::text, FIELD(libpath)},
    {"Current Directory:", Form::text, FIELD(cwd)},
    {"64 Bit Mode:", Form::yes_no, FIELD(mode64)},
    {"Thread Stack Allocation (MP_THREAD_STACKSIZE/Bytes):", Form::integer, FIELD(stack_size)},
    {"CPU Use (MP_CPU_USE):", Form::text, FIELD(cpu_use)},
    {"Adapter Use (MP_ADAPTER_USE):", Form::text, FIELD(adapter_use)},
    {"Clock Source (MP_CLOCK_SOURCE):", Form::text, FIELD(clock_source)},
    {"Priority Class (MP_PRIORITY):", Form::text, FIELD(priority)},
    {"Connection Timeout (MP_TIMEOUT/sec):", Form::integer, FIELD(timeout)},
    {"Adapter Interrupts Enabled (MP_CSS_INTERRUPT):", Form::yes_no, FIELD(interrupts)},
    {"Polling Interval (MP_POLLING_INTERVAL/usec):", Form::real, FIELD(polling_us)},
    {"Buffer Memory (MP_BUFFER_MEM/Bytes):", Form::integer, FIELD(buffer_mem)},
    {"Max. Buffer Memory (MP_BUFFER_MEM_MAX/Bytes):", Form::integer64, FIELD(max_buffer_mem)},
    {"Message Envelope Buffer Size (MP_MSG_ENVELOPE_BUF/Bytes):", Form::integer, FIELD(envelope)},
    {"Message Eager Limit (MP_EAGER_LIMIT/Bytes):", Form::integer, FIELD(eager_limit)},
    {"Message Wait Mode(MP_WAIT_MODE):", Form::text, FIELD(wait_mode)},
    {"Retransmit Interval (MP_RETRANSMIT_INTERVAL/count):", Form::integer, FIELD(retransmit)},
    {"Shared Memory Enabled (MP_SHARED_MEMORY):", Form::yes_no, FIELD(shared_memory)},
    {"Collective Shared Memory Segment Page Size (KBytes):", Form::integer, FIELD(cc_page_size)},
    {"Collective Comm Scratch Buffer (MP_CC_SCRATCH_BUF):", Form::text, FIELD(cc_scratch)},
    {"MEMORY_AFFINITY:", Form::text, FIELD(memory_affinity)},
    {"Single Thread Usage(MP_SINGLE_THREAD):", Form::yes_no, FIELD(single_thread)},
    {"Hints Filtered (MP_HINTS_FILTERED):", Form::yes_no, FIELD(hints_filtered)},
    {"MPI-I/O Buffer Size (MP_IO_BUFFER_SIZE):", Form::text, FIELD(io_buffer)},
    {"MPI-I/O Error Logging (MP_IO_ERRLOG):", Form::yes_no, FIELD(io_errlog)},
    {"MPI-I/O Node File (MP_IO_NODEFILE):", Form::text, FIELD(io_nodefile)},
    {"MPI-I/O Task List (MP_IO_TASKLIST):", Form::text, FIELD(io_tasklist)},
    {"DMA Receive FIFO Size (Bytes):", Form::integer, FIELD(fifo_size)},
    {"Max outstanding packets:", Form::integer, FIELD(packets_in_flight)},
    {"VORN Max Packet Size (Bytes):", Form::integer, FIELD(packet_size)},
    {"VORN Ack Threshold (MP_ACK_THRESH):", Form::integer, FIELD(ack_thresh)},
    {"VORN Max retransmit buf size (MP_REXMIT_BUF_SIZE):", Form::integer, FIELD(rexmit_buf_size)},
    {"VORN Max retransmit buf count (MP_REXMIT_BUF_CNT):", Form::integer, FIELD(rexmit_buf_cnt)},
    {"VORN Maximum Atom Size:", Form::integer, FIELD(max_atom)},
    {"VORN use bulk transfer (MP_USE_BULK_XFER):", Form::text, offsetof(printenv_t, bulk_xfer), 8},
    {"VORN bulk min message size (MP_BULK_MIN_MSG_SIZE):", Form::text, FIELD(bulk_min)},
    {"VORN no debug timeout (MP_DEBUG_NOTIMEOUT):", Form::text, FIELD(debug_notimeout)},
    {"Develop Mode (MP_ZAMDEVELOP):", Form::text, FIELD(develop_mode)},
    {"Standard Input Mode (MP_STDINMODE):", Form::text, FIELD(stdin_mode)},
    {"Standard Output Mode (MP_STDOUTMODE):", Form::text, FIELD(stdout_mode)},
    {"Statistics Collection Enabled (MP_STATISTICS):", Form::statistics, FIELD(statistics)},
    {"Number of Service Variables set (MP_S_*):", Form::integer, FIELD(service_vars)},
};
const char* const obsolete_rows[] = {
    "Use Flow Control (MP_USE_FLOW_CONTROL):",     "Interrupt Delay (us) (MP_INTRDELAY):",
    "Sync on Connect Usage (MP_SYNC_ON_CONNECT):", "Internal Pipe Size (KBytes)(MP_PIPE_SIZE):",
    "Ack Interval (count)(MP_ACK_INTERVAL):",      "VORN Buffer Copy Size (MP_COPY_SEND_BUF_SIZE):",
};
const char* const not_applicable_rows[] = {
    "Window Instances (MP_INSTANCES):",
    "Requested Thread Scope (ULMOTHREAD_SCOPE):",
    "System Checkpointable (CHECKPOINT):",
};
const Row closing_rows[] = {
    {"User Script Name (MP_PRINTENV):", Form::text, FIELD(script)},
    {"Size of User Script Output:", Form::integer, FIELD(script_output_bytes)},
};
#undef FIELD

// Every text field: the printer terminates each one in every block before comparing.
const std::pair<std::size_t, std::size_t> text_fields[] = {
#define TEXT(name) \
  { offsetof(printenv_t, name), sizeof(printenv_t::name) }
    TEXT(banner),
    TEXT(hostname),
    TEXT(nodes),
    TEXT(tasks_per_node),
    TEXT(library),
    TEXT(ip_address),
    TEXT(window_id),
    TEXT(network_id),
    TEXT(adapter),
    TEXT(device),
    TEXT(msg_api),
    TEXT(libpath),
    TEXT(cwd),
    TEXT(thread_scope),
    TEXT(cpu_use),
    TEXT(adapter_use),
    TEXT(clock_source),
    TEXT(priority),
    TEXT(wait_mode),
    TEXT(cc_scratch),
    TEXT(memory_affinity),
    TEXT(io_buffer),
    TEXT(io_nodefile),
    TEXT(io_tasklist),
    TEXT(checkpoint),
    TEXT(gang_scheduler),
    TEXT(striping),
    TEXT(bulk_min),
    TEXT(bulk_xfer),
    TEXT(debug_notimeout),
    TEXT(develop_mode),
    TEXT(stdin_mode),
    TEXT(stdout_mode),
    TEXT(script),
#undef TEXT
};

const char* field(const printenv_t& b, const Row& r) {
  return reinterpret_cast<const char*>(&b) + r.offset;
}

template <class T>
T number(const printenv_t& b, const Row& r) {
  T v;
  std::memcpy(&v, field(b, r), sizeof v);
  return v;
}

bool same(const printenv_t& a, const printenv_t& b, const Row& r) {
  switch (r.form) {
    case Form::text: return std::strncmp(field(a, r), field(b, r), r.width) == 0;
    case Form::integer64: return number<std::int64_t>(a, r) == number<std::int64_t>(b, r);
    case Form::real: return number<double>(a, r) == number<double>(b, r);
    default: return number<std::int32_t>(a, r) == number<std::int32_t>(b, r);
  }
}

void print_line(std::FILE* out, char marker, int first, int last, const Row& r,
                const printenv_t& b) {
  switch (r.form) {
    case Form::text:
      std::fprintf(out, "Task %1c%4d-%4d:%s %s\n", marker, first, last, r.label, field(b, r));
      return;
    case Form::integer64:
      std::fprintf(out, "Task %1c%4d-%4d:%s %lld\n", marker, first, last, r.label,
                   (long long)number<std::int64_t>(b, r));
      return;
    case Form::real:
      std::fprintf(out, "Task %1c%4d-%4d:%s %lf\n", marker, first, last, r.label,
                   number<double>(b, r));
      return;
    case Form::yes_no:
    case Form::statistics: {
      const std::int32_t v = number<std::int32_t>(b, r);
      const char* word = v == 0 ? "NO" : v == 1 ? "YES" : nullptr;
      if (r.form == Form::statistics && v == 2) word = "PRINT";
      if (word) {
        std::fprintf(out, "Task %1c%4d-%4d:%s %s\n", marker, first, last, r.label, word);
        return;
      }
      [[fallthrough]];
    }
    case Form::integer:
      std::fprintf(out, "Task %1c%4d-%4d:%s %d\n", marker, first, last, r.label,
                   number<std::int32_t>(b, r));
      return;
  }
}

// Runs of consecutive tasks whose value equals that of the run's first task share one line. A row
// that varies at all marks every one of its lines with '*'.
void print_row(std::span<printenv_t> blocks, const Row& r, std::FILE* out) {
  const int tasks = int(blocks.size());
  char marker = ' ';
  int first = 0;
  for (int i = 1; i <= tasks; ++i) {
    if (i < tasks && same(blocks[std::size_t(first)], blocks[std::size_t(i)], r)) continue;
    if (i < tasks) marker = '*';
    print_line(out, marker, first, i - 1, r, blocks[std::size_t(first)]);
    first = i;
  }
}

// Copies at most `at_most` bytes of the value and fills the rest of those bytes with NULs; a
// value that fills the field whole is cut by the printer, which terminates every text field.
template <std::size_t N>
void put(char (&field)[N], const char* value, std::size_t at_most = N - 1) {
  if (!value) return;
  const std::size_t bound = std::min(at_most, N);
  const std::size_t n = strnlen(value, bound);
  std::memcpy(field, value, n);
  std::memset(field + n, 0, bound - n);
}

template <std::size_t N>
void put_env(char (&field)[N], const char* variable, const char* unset = "NOT SET",
             std::size_t at_most = N) {
  const char* value = std::getenv(variable);
  put(field, value ? value : unset, at_most);
}

const char* io_mode_name(int mode, char* buffer, std::size_t bytes) {
  switch (mode) {
    case -1: return "All";
    case -2: return "Ordered";
    case -3: return "Unordered";
    case -9: return "None";
  }
  std::snprintf(buffer, bytes, "%d", mode);
  return buffer;
}

void fill_network(printenv_t& b) {
  int kind = 0;
  tavo::tavo_env_get(int(tavo::EnvItem::network_kind), &kind);
  const int task = roq::mp_env().task;
  const int tasks = roq::mp_env().tasks;
  auto from = [&](const char* own, const char* transports) -> std::pair<const char*, int> {
    if (const char* v = std::getenv(own)) return {v, 1};
    if (const char* v = std::getenv(transports)) return {v, 0};
    return {nullptr, 0};
  };
  if (kind == 0) {
    put(b.library, "ip");
    const auto [value, selector] = from("MP_CHILD_INET_ADDR", "MP_VORN_INET_ADDR");
    if (value) {
      put(b.window_id, "NA");
      getNetParam(value, selector, task, tasks, b.ip_address, sizeof b.ip_address, b.adapter,
                  sizeof b.adapter, b.network_id);
      if (strcasecmp(b.adapter, "en0") == 0 || strcasecmp(b.adapter, "ml0") == 0)
        put(b.network_id, "NA");
    } else {
      put(b.ip_address, "NOT SET");
      put(b.window_id, "NOT_SET");
      put(b.adapter, "NOT SET");
      put(b.network_id, "NOT SET");
    }
  } else if (kind == 1) {
    put(b.library, "us");
    const auto [value, selector] = from("MP_MPI_NETWORK", "MP_VORN_NETWORK");
    if (value) {
      put(b.ip_address, "NA");
      getNetParam(value, selector, task, tasks, b.window_id, sizeof b.window_id, b.adapter,
                  sizeof b.adapter, b.network_id);
    } else {
      put(b.ip_address, "NOT_SET");
      put(b.window_id, "NOT SET");
      put(b.adapter, "NOT SET");
      put(b.network_id, "NOT SET");
    }
  } else {
    char text[96];
    std::snprintf(text, sizeof text, "_mpi_printenv: Get unknown transport type [%d]!\n", kind);
    roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat, unknown_transport, text);
    for (char* f : {b.library, b.ip_address, b.window_id, b.adapter, b.network_id})
      std::strcpy(f, "UNKNOWN");
  }
}

int query(vorn::Query q) {
  int handle = -1;
  tavo::tavo_env_get(int(tavo::EnvItem::transport_handle), &handle);
  int answer = 0;
  vorn::VORN_Qenv(handle, q, &answer);
  return answer;
}

int service_variables() {
  int n = 0;
  for (char** e = environ; *e; ++e)
    n += std::strncmp(*e, "MP_S_", 5) == 0 || std::strncmp(*e, "MP_CCL_", 7) == 0;
  return n;
}

void take_snapshot(printenv_t& b) {
  std::memset(&b, 0, sizeof b);
  char banner[tavo_banner_bytes] = {};
  tavo::tavo_banner(banner);
  for (char& c : banner)
    if (c == '\n') c = '\0';
  std::memcpy(b.banner, banner, sizeof b.banner - 1);
  roq::mpc_gethostname(b.hostname, sizeof b.hostname);
  if (const char* p = std::getenv("MP_PARTITION")) b.job_id = std::atoi(p);
  b.pid = int(getpid());
  tavo::tavo_env_get(int(tavo::EnvItem::tasks), &b.tasks);
  put_env(b.nodes, "MP_NODES", "NOT SET", 8);
  put_env(b.tasks_per_node, "MP_TASKS_PER_NODE", "NOT SET", 8);
  fill_network(b);
  put(b.device, roq::mp_zamdevice(), 8);
  put_env(b.msg_api, "MP_MSG_API", "MPI", 16);
  put_env(b.libpath, "LIBPATH", "NOT SET", 4095);
  if (!getcwd(b.cwd, sizeof b.cwd)) b.cwd[0] = '\0';
  b.mode64 = 1;
  b.always_one = 1;
  put_env(b.thread_scope, "ULMOTHREAD_SCOPE", "NOT SET", 8);
  tavo::tavo_env_get(int(tavo::EnvItem::thread_stack_size), &b.stack_size);
  put_env(b.cpu_use, "MP_CPU_USE", "NOT SET", 10);
  put_env(b.adapter_use, "MP_ADAPTER_USE", "NOT SET", 10);
  put(b.clock_source, _wtime_global ? "Switch" : "OS");
  put(b.priority, "NA");
  const char* timeout = std::getenv("MP_TIMEOUT");
  b.timeout = timeout && std::atoi(timeout) >= 1 ? std::atoi(timeout) : default_timeout;
  b.interrupts = tavo::tavo_queryintr();
  const std::uint64_t* polling = nullptr;
  tavo::tavo_env_get(int(tavo::EnvItem::polling_interval), &polling);
  if (polling) b.polling_us = (double(polling[0]) + double(polling[1]) / 1000000000.0) * 1000000.0;
  tavo::tavo_env_get(int(tavo::EnvItem::buffer_memory), &b.buffer_mem);
  tavo::tavo_env_get(int(tavo::EnvItem::max_buffer_memory), &b.max_buffer_mem);
  tavo::tavo_env_get(int(tavo::EnvItem::envelope_memory), &b.envelope);
  tavo::tavo_env_get(int(tavo::EnvItem::eager_limit), &b.eager_limit);
  int wait_mode = 0;
  tavo::tavo_env_get(int(tavo::EnvItem::wait_mode), &wait_mode);
  const char* const wait_names[] = {"Poll", "Yield", "Sleep", "NoPoll"};
  if (wait_mode >= 0 && wait_mode < 4) put(b.wait_mode, wait_names[wait_mode]);
  tavo::tavo_env_get(int(tavo::EnvItem::retransmit_interval), &b.retransmit);
  b.shared_memory = _mpi_shared_memory;
  put(b.memory_affinity, "NA");
  b.single_thread = _mpi_multithreaded == 0;
  b.hints_filtered = _mpi_info_filtered;
  if (_mpi_io_dbufsize == -16)
    put(b.io_buffer, "16 filesystem blocks");
  else
    std::snprintf(b.io_buffer, sizeof b.io_buffer,
                  "%d Bytes (rounds up to integral number of FS blocks)", _mpi_io_dbufsize);
  b.io_errlog = _mpi_io_errlog;
  put_env(b.io_nodefile, "MP_IONODEFILE", "NOT SET", 64);
  put_env(b.io_tasklist, "MP_IOTASKLIST", "NOT SET", 128);
  put_env(b.checkpoint, "CHECKPOINT", "NOT SET", 8);
  put_env(b.gang_scheduler, "GANG_SCHEDULER", "disabled", 10);
  tavo::tavo_env_get(int(tavo::EnvItem::instances), &b.instances);
  int striping = 0;
  tavo::tavo_env_get(int(tavo::EnvItem::striping), &striping);
  put(b.striping, striping ? "Packet striping on" : "Striping off");
  b.ack_thresh = query(vorn::Query::ack_threshold);
  tavo::tavo_env_get(int(tavo::EnvItem::receive_fifo_size), &b.fifo_size);
  tavo::tavo_env_get(int(tavo::EnvItem::packet_size), &b.packet_size);
  tavo::tavo_env_get(int(tavo::EnvItem::packets_in_flight), &b.packets_in_flight);
  b.rexmit_buf_size = query(vorn::Query::retransmit_buffer_size);
  b.rexmit_buf_cnt = query(vorn::Query::retransmit_buffers);
  b.max_atom = query(vorn::Query::max_atom);
  put(b.bulk_min, "NA");
  put(b.bulk_xfer, "NA");
  put_env(b.debug_notimeout, "MP_DEBUG_NOTIMEOUT", "NOT_SET", 7);
  const char* const develop_modes[] = {"Minimum", "Normal", "Debug", "Develop"};
  const int level = roq::mp_env().develop_level;
  put(b.develop_mode, level >= 0 && level < 4 ? develop_modes[level] : "NOT RECOGNIZED");
  char mode[16];
  put(b.stdin_mode, io_mode_name(roq::mp_stdinmode(), mode, sizeof mode));
  put(b.stdout_mode, io_mode_name(roq::mp_stdoutmode(), mode, sizeof mode));
  tavo::tavo_env_get(int(tavo::EnvItem::statistics), &b.statistics);
  b.service_vars = service_variables();
  if (_printenv_script) put(b.script, _printenv_script, 4096);
}

// Blocks of the report are taken with malloc, so that running out of memory is a result the
// report can give rather than an exception that would leave the other tasks in a gather.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Block = std::unique_ptr<T[], Free>;

template <class T>
Block<T> zeroed(std::size_t count, const char* what) {
  Block<T> block(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
  if (!block) std::perror(what);
  return block;
}

// A script's output, terminated, and its size with the NUL; empty when the script did not run.
struct ScriptOutput {
  Block<char> text;
  std::size_t bytes = 0;
};

// Runs the user's script and keeps its output. Running it is the point of the option, so its name
// is handed to the shell as the user wrote it.
bool run_script(ScriptOutput& out) {
  const char* shell = access("/bin/ksh", X_OK) == 0 ? "/bin/ksh -c " : "/bin/sh -c ";
  const std::size_t length = std::strlen(shell) + std::strlen(_printenv_script) + 1;
  Block<char> command(static_cast<char*>(std::malloc(length)));
  if (!command) {
    std::perror("_mpi_printenv popenptr");
    return false;
  }
  std::snprintf(command.get(), length, "%s%s", shell, _printenv_script);
  std::FILE* pipe = popen(command.get(), "r");
  if (!pipe) {
    std::perror("_mpi_printenv popen");
    roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat, script_failed, _printenv_script);
    return false;
  }
  std::size_t capacity = script_chunk;
  Block<char> text = zeroed<char>(capacity, "_mpi_printenv userbuf");
  if (!text) {
    pclose(pipe);
    return false;
  }
  std::size_t used = 0;
  while (std::fgets(text.get() + used, int(capacity - used), pipe)) {
    used += std::strlen(text.get() + used);
    if (used + 1 < capacity) continue;
    char* grown = static_cast<char*>(std::realloc(text.get(), capacity + script_chunk));
    if (!grown) {
      std::perror("_mpi_printenv realloc");
      pclose(pipe);
      return false;
    }
    static_cast<void>(text.release());
    text.reset(grown);
    std::memset(grown + capacity, 0, script_chunk);
    capacity += script_chunk;
  }
  pclose(pipe);
  text[used] = '\0';
  out.text = std::move(text);
  out.bytes = used + 1;
  return true;
}

// Task 0 tells every task whether it could make room before a gather starts: without that room it
// could not receive, and the tasks already sending to it would wait for ever.
bool root_has_room(bool room) {
  int agreed = room ? 1 : 0;
  coll::_mpi_bcast(&agreed, 1, MPI_INT, 0, MPI_COMM_WORLD_HANDLE, nullptr, 0);
  return agreed != 0;
}

}  // namespace

void print_report(std::span<printenv_t> blocks, bool with_network_row, std::FILE* out) {
  for (printenv_t& b : blocks)
    for (const auto& [offset, width] : text_fields)
      reinterpret_cast<char*>(&b)[offset + width - 1] = '\0';
  const int last = int(blocks.size()) - 1;
  for (const Row& r : rows_before_network) print_row(blocks, r, out);
  if (with_network_row) print_row(blocks, network_row, out);
  for (const Row& r : rows_after_network) print_row(blocks, r, out);
  for (const char* label : obsolete_rows)
    std::fprintf(out, "Task  %4d-%4d:%s Obsolete\n", 0, last, label);
  for (const char* label : not_applicable_rows)
    std::fprintf(out, "Task  %4d-%4d:%s NA\n", 0, last, label);
  for (const Row& r : closing_rows) print_row(blocks, r, out);
  std::fprintf(out, "--------------------End of MPI Environment Report-------------------------\n");
  std::fflush(out);
}

bool print_script_output(char* area, std::size_t slot_bytes, int tasks, std::FILE* out) {
  const std::size_t total = slot_bytes * std::size_t(tasks);
  for (std::size_t i = 0; i < total; ++i)
    if (area[i] == '\n') area[i] = '\0';
  // A null cursor is exhausted; two exhausted cursors are equal, an exhausted and a live one not.
  Block<const char*> cursor = zeroed<const char*>(std::size_t(tasks), "_mpi_printenv recvwork");
  if (!cursor) return false;
  for (int t = 0; t < tasks; ++t)
    cursor[std::size_t(t)] = slot_bytes ? area + slot_bytes * t : nullptr;
  auto equal = [](const char* a, const char* b) {
    return (!a || !b) ? a == b : std::strcmp(a, b) == 0;
  };
  auto live = [&] {
    for (int t = 0; t < tasks; ++t)
      if (cursor[std::size_t(t)]) return true;
    return false;
  };
  while (live()) {
    char marker = ' ';
    int first = 0;
    for (int i = 1; i <= tasks; ++i) {
      if (i < tasks && equal(cursor[std::size_t(first)], cursor[std::size_t(i)])) continue;
      if (i < tasks) marker = '*';
      const char* line = cursor[std::size_t(first)];
      std::fprintf(out, "Task %1c%4d-%4d:%s\n", marker, first, i - 1, line ? line : "");
      first = i;
    }
    for (int t = 0; t < tasks; ++t) {
      const char*& c = cursor[std::size_t(t)];
      if (!c) continue;
      c += std::strlen(c) + 1;
      if (c >= area + slot_bytes * std::size_t(t + 1)) c = nullptr;
    }
  }
  std::fflush(out);
  return true;
}

// Every task reaches each gather, even one whose script failed or that has none while others do:
// such a task sends nothing. Task 0 announces before each gather whether it has room to receive.
int _mpi_printenv() {
  const int task = roq::mp_env().task;
  const int tasks = roq::mp_env().tasks;
  printenv_t mine;
  take_snapshot(mine);
  ScriptOutput output;
  bool failed = false;
  if (_printenv_script) {
    failed = !run_script(output);
    mine.script_output_bytes = int(output.bytes);
  }

  Block<printenv_t> blocks;
  if (task == 0) {
    blocks = zeroed<printenv_t>(std::size_t(tasks), "_mpi_printenv gatherer");
    failed = failed || !blocks;
  }
  if (!root_has_room(task != 0 || blocks)) return failed ? 1 : 0;
  coll::_mpi_gather(&mine, int(sizeof mine), MPI_BYTE, blocks.get(), int(sizeof mine), MPI_BYTE, 0,
                    MPI_COMM_WORLD_HANDLE, nullptr, 0);
  if (task == 0)
    print_report(std::span(blocks.get(), std::size_t(tasks)),
                 std::getenv("MP_S_STRIPING_DBG") != nullptr, stdout);

  // The slot of every task is as long as the longest output; 0 when no task has any, or when
  // task 0 could not make room for them.
  int slot = 0;
  Block<char> area;
  Block<int> counts;
  Block<int> displs;
  if (task == 0) {
    for (int t = 0; t < tasks; ++t)
      slot = std::max(slot, blocks[std::size_t(t)].script_output_bytes);
    if (slot > 0) {
      area = zeroed<char>(std::size_t(slot) * std::size_t(tasks), "_mpi_printenv recvbuf");
      if (area) counts = zeroed<int>(std::size_t(tasks), "_mpi_printenv recvcount");
      if (counts) displs = zeroed<int>(std::size_t(tasks), "_mpi_printenv recvdispl");
      if (!displs) {
        failed = true;
        slot = 0;
      }
    }
    for (int t = 0; slot > 0 && t < tasks; ++t) {
      counts[std::size_t(t)] = blocks[std::size_t(t)].script_output_bytes;
      displs[std::size_t(t)] = slot * t;
    }
  }
  coll::_mpi_bcast(&slot, 1, MPI_INT, 0, MPI_COMM_WORLD_HANDLE, nullptr, 0);
  if (slot > 0) {
    coll::_mpi_gatherv(output.text.get(), int(output.bytes), MPI_BYTE, area.get(), counts.get(),
                       displs.get(), MPI_BYTE, 0, MPI_COMM_WORLD_HANDLE, nullptr, 0);
    if (task == 0 && !print_script_output(area.get(), std::size_t(slot), tasks, stdout))
      failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace mpi
