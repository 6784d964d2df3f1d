// MPI_Init and MPI_Init_thread: the whole start-up of a task. The job start connects the
// transport and builds the object model (`_mpi_init`); the second half sets the library's
// configuration from the environment and, when every task asks for it, prints the environment
// report. Runs with the global lock held from the name part of the frame to the end.
#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "mpi.h"
#include "mpi/coll/allreduce.h"
#include "mpi/coll/barrier.h"
#include "mpi/coll/cost_model.h"
#include "mpi/coll/operators.h"
#include "mpi/coll/ports.h"
#include "mpi/coll/shm/setup.h"
#include "mpi/comm/attributes.h"
#include "mpi/comm/comm.h"
#include "mpi/comm/context_id.h"
#include "mpi/comm/info.h"
#include "mpi/comm/node_layout.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/errhandlers.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/handle_table.h"
#include "mpi/core/private_log.h"
#include "mpi/core/thread_registry.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/user_errors.h"
#include "mpi/datatype/accumulate.h"
#include "mpi/env/environment_report.h"
#include "mpi/env/finalize.h"
#include "mpi/env/job_control.h"
#include "mpi/env/job_start.h"
#include "mpi/env/network_address.h"
#include "mpi/env/responders.h"
#include "mpi/env/settings.h"
#include "mpi/env/start_services.h"
#include "mpi/io/io_config.h"
#include "mpi/pt2pt/transport_glue.h"
#include "platform/roq/job.h"
#include "platform/roq/job_record.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"
#include "tavo/tavo.h"

// Set when the job runs under a checkpointing system (CHECKPOINT=YES), for that system to read.
extern "C" {
TAVO_EXPORTED int tessalarium_ckpt_enable = 0;
}

namespace mpi {

int _mpi_max_callback_threads = 0;

namespace {

// The world attributes that point at values: the values live here for the life of the process.
int _tag_ub = (1 << 30) - 1;
int _io = -1;    // every task may do I/O
int _host = -3;  // no host task

void start_io_agents();

enum class WorldKeyval : int { tag_ub = 0, io = 1, host = 2, wtime_is_global = 3, last_code = 7 };
enum class AgreedBit : int { wtime_global = 1, printenv = 2 };

// Handlers 0 to 3, in row order.
void make_predefined_errhandlers() {
  const errh_fn_t handlers[] = {_fatal_error, _return_error, _warn_error, _exception_error};
  for (errh_fn_t handler : handlers) {
    int h = -1;
    _make_err(handler, ErrhKind::any, &h, 1);
  }
}

// Every task must agree on two things before the application runs: whether the clock is global
// and whether the environment report is printed.
void agree_on_clock_and_report() {
  int mine = (_printenv_request * int(AgreedBit::printenv)) | _wtime_global;
  int all = 0;
  coll::_mpi_allreduce(&mine, &all, 1, MPI_INT, MPI_BAND, MPI_COMM_WORLD_HANDLE, nullptr, 0);
  _wtime_global = all & int(AgreedBit::wtime_global);
  _printenv_global = (all & int(AgreedBit::printenv)) != 0;
}

// Each attribute is the address of its value, which a program reads as an int.
void put_world_attributes() {
  auto put = [](WorldKeyval key, const int* value) {
    _mpi_attr_put(MPI_COMM_WORLD_HANDLE, int(key),
                  std::int64_t(reinterpret_cast<std::intptr_t>(value)), AttrKind::comm);
  };
  put(WorldKeyval::tag_ub, &_tag_ub);
  put(WorldKeyval::io, &_io);
  put(WorldKeyval::host, &_host);
  put(WorldKeyval::wtime_is_global, &_wtime_global);
  put(WorldKeyval::last_code, &last_used_code);
}

// The transport applies one-sided accumulates at the target through this callback.
void register_accumulate() {
  fill_accumulate_sizes();
  if (int rc = tavo::tavo_register_accum_func(_mpi_do_accum)) _tavo_error(rc);
}

// The device the launcher's network address names, for the cost model's table of networks.
std::string device_of(const char* address, int selector) {
  char addresses[128], devices[32], netid[netid_bytes] = {};
  getNetParam(address, selector, 0, 1, addresses, sizeof addresses, devices, sizeof devices, netid);
  return devices;
}

const char* environment(const char* name) { return std::getenv(name); }

bool bulk_transfer_query(int* min_size) {
  int enabled = 0;
  const int handle = tavo::tavo_enviro.transport_handle;
  if (vorn::VORN_Qenv(handle, vorn::Query::bulk_transfer, &enabled) != 0 || !enabled) return false;
  vorn::VORN_Qenv(handle, vorn::Query::bulk_min_size, min_size);
  return true;
}

int _internal_mpi_init(int*, char***) {
  seed = unsigned(getpid());
  int threads = 0;
  tavo::tavo_env_get(int(tavo::EnvItem::callback_threads), &threads);
  _mpi_max_callback_threads = threads == 0 ? 2 : threads;

  on_exit(_mpi_finalize, nullptr);
  finalize_steps.detach_buffer = detach_buffer_at_finalize;
  _mpi_initialized = 1;

  _mpi_vorn_cpsendbufsz = tavo::tavo_enviro.copy_send_size;  // sign-extended from 16 bits
  const bool light_weight = tavo::tavo_enviro.flags & tavo::flag_light_weight;
  _mpi_vorn_lwxfer = light_weight && !_trc_enabled ? -1 : 0;
  if (_mpi_vorn_lwxfer)
    roq::_sayDebug_noX(1, "VORN_AM_LW_XFER limit is %d bytes\n", _mpi_vorn_cpsendbufsz);
  vorn::VORN_Qenv(tavo::tavo_enviro.transport_handle, vorn::Query::shared_memory,
                  &_mpi_shared_memory);

  int eager_limit = 0;
  tavo::tavo_env_get(int(tavo::EnvItem::eager_limit), &eager_limit);
  read_collective_settings(eager_limit, roq::mp_env().task, bulk_transfer_query);
  _shmcc_setup();

  _mp_int_user_in_charge = std::getenv("MP_CSS_INTERRUPT") != nullptr;
  _mp_int_nb_clients = 0;

  build_responder_list();
  // The rows of the hints the library understands; without them every hint is dropped.
  init_key_table();
  start_io_agents();
  init_user_errors();
  register_accumulate();

  if (_printenv_global) {
    roq::_sayDebug_noX(1, "Invoking _mpi_printenv\n");
    if (int rc = _mpi_printenv(); rc != 0) {
      roq::_sayMessage_noX(roq::Severity::error, roq::roq_cat,
                           int(roq::LauncherMessage::report_failed), rc);
      return int(JobStart::bad_option);
    }
  } else if (_printenv_request) {
    roq::_sayMessage_noX(roq::Severity::notice, roq::roq_cat,
                         int(roq::LauncherMessage::report_not_everywhere));
  }
  std::free(_printenv_script);
  _printenv_script = nullptr;
  _mp_send_child_pid();
  return 0;
}

int init(int* argc, char*** argv, const char* routine, int* provided) {
  if (const char* ckpt = std::getenv("CHECKPOINT"); ckpt && strcasecmp(ckpt, "YES") == 0)
    tessalarium_ckpt_enable = 1;

  Entry call{routine, Entry::NameOnly{}};
  if (finalized()) return call.report(error(int(Err::already_finalized)));
  if (_mpi_initialized) return call.report(error(int(Err::already_initialized)));

  roq::note_started();
  register_init_thread();
  _mp_init_msg_passing(int(StartCaller::mpi_init));

  const int rc = _internal_mpi_init(argc, argv);
  if (provided) *provided = provided_thread_level();
  // A tool that traces from the start learns the two predefined contexts here: the world's as
  // the call's communicator, SELF's as the one the call made.
  if (trace_rec_t* record = trace_record()) {
    record->context_id = comm_of(MPI_COMM_WORLD_HANDLE).context_id;
    record->kind = comm_of(MPI_COMM_SELF_HANDLE).context_id;
  }
  return rc;
}

// The agents switch interrupt mode on for the first file they open and off after the last, on the
// count that windows share; they call from the callback threads, without the global lock.
void file_interrupt_users(int delta) {
  const bool take = _mpi_multithreaded && !holds_global_lock();
  if (take) _mpi_lock();
  _mp_int_nb_clients += delta;
  if (!_mp_int_user_in_charge) {
    if (delta > 0 && _mp_int_nb_clients == 1) _mp_enableintr();
    if (delta < 0 && _mp_int_nb_clients == 0) _mp_disableintr();
  }
  if (take) _mpi_unlock();
}

// The log of the file I/O agents; a task that asked for one and cannot have it stops the job.
std::FILE* open_io_log(int rank) {
  char path[log_path_bytes];
  private_log_path("mpi_io_errdump", rank, path);
  std::FILE* log = open_private_log(path);
  if (log == nullptr) {
    const int saved = errno;
    std::fprintf(stderr, "Could not open log file: %s.\n", path);
    refuse_private_log(path, saved);
  }
  return log;
}

// The agent that every task runs for the others' files, on a private duplicate of the world.
void start_io_agents() {
  IoStartup s;
  s.responders.assign(_mpi_resp_ids.begin() + 1, _mpi_resp_ids.end());
  _mpi_comm_dup(MPI_COMM_WORLD_HANDLE, &s.io_world, 0);
  s.io_context = comm_of(s.io_world).context_id;
  s.self = roq::mp_env().task;
  s.tasks = group_of(MPI_COMM_WORLD_HANDLE).size;
  s.standing_receives = _mpi_io_responders;
  s.iolist_inc = _mpi_io_iolist_inc;
  s.dbufsize = _mpi_io_dbufsize;
  s.errlog = _mpi_io_errlog;
  s.trace = _mpi_s_errdump;
  s.trace_offset = _mpi_errdump_offset;
  s.kirz_mar = _mpi_s_kirz_mar;
  s.max_callback_threads = _mpi_max_callback_threads;
  s.interrupt_users = file_interrupt_users;
  if (_mpi_io_errlog || _mpi_s_errdump) s.log_stream = open_io_log(s.self);
  start_file_io(std::move(s));
  finalize_steps.finish_agent_commands = finish_agent_commands;
  finalize_steps.close_io_tables = close_io_tables;
  finalize_steps.open_files = open_files;
  finalize_steps.unload_file_system = unload_file_system;
}

}  // namespace

int _getQIBnn() { return 0; }

void _check_performance() {
  std::string device;
  const coll::PerformanceInputs inputs = coll::performance_inputs(
      environment, device_of, roq::mp_zamlib(), roq::mp_zamdevice(), device);
  coll::_check_performance(inputs, coll::allreduce_max_world);
  _mpi_gen_permlist();
}

void _mpi_init() {
  coll::ports.records.multithreaded = _mpi_multithreaded != 0;
  _first_comm = 1;
  _globid = roq::mp_env().task;
  _init_tavo();
  reset_handle_tables();

  coll::_make_rfs();
  _make_types();
  make_predefined_errhandlers();
  make_predefined_keyvals();
  make_predefined_communicators();

  agree_on_clock_and_report();
  put_world_attributes();
  mark_predefined();

  if (should_we_chk_perf) {
    _check_performance();
    coll::_mpi_barrier(MPI_COMM_WORLD_HANDLE, nullptr, 0);
  }
}

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Init, int* argc, char*** argv) { return init(argc, argv, "MPI_Init", nullptr); }

MPI_ENTRY(int, Init_thread, int* argc, char*** argv, int, int* provided) {
  return init(argc, argv, "MPI_Init_thread", provided);
}
