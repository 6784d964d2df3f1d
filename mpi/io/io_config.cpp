/*
 * Holds the one process-wide start-up record of file I/O and runs the steps that open and close
 * the I/O tables. start_file_io stores the record first, so the later steps can read it through
 * io_config, and posts the receives last, after the tables, tags and representations are set up.
 */
#include "mpi/io/io_config.h"

#include <algorithm>
#include <utility>

#include "mpi/core/handle_table.h"
#include "mpi/io/agent/agent.h"
#include "mpi/io/agent/buffer_pool.h"
#include "mpi/io/agent/kirz.h"
#include "mpi/io/datarep.h"
#include "mpi/io/protocol.h"

namespace mpi {

namespace {
IoStartup config;
}  // namespace

const IoStartup& io_config() { return config; }

void set_io_config(IoStartup startup) { config = std::move(startup); }

int own_responder_index() {
  const auto at = std::find(config.responders.begin(), config.responders.end(), config.self);
  return at == config.responders.end() ? -1 : int(at - config.responders.begin());
}

void start_file_io(IoStartup startup) {
  set_io_config(std::move(startup));
  KIRZ_ds_useable = 0;
  reset_io_tags();
  start_agent_tables();
  make_predefined_datareps();
  post_standing_receives();
}

void close_io_tables() {
  empty_agent_tables();
  empty_buffer_pool();
  if (config.log_stream != nullptr) std::fclose(config.log_stream);
  // Clearing the pointer keeps a second call from closing the same stream twice.
  config.log_stream = nullptr;
}

int open_files() { return int(table(handle_kind_t::file).live); }

void unload_file_system() {
  _free_fstype_table(&_mpi_io_fstype_table);
  if (_mpi_kirz_fn_loaded == 1) _mpi_kirz_fn_unload(&_mpi_kirz_fn);
}

}  // namespace mpi
