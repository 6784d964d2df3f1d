// What start-up and finalization need of the rooms above the core: the constructors of the
// predefined objects and the few collectives that start-up runs before any application call.
#pragma once

#include <cstdint>

#include "platform/vorn/vorn.h"

namespace mpi {

// Operators 0 to 12, MAX to REPLACE.
void _make_rfs();
// Datatypes 0 to 50.
void _make_types();
// Keyval copy callback of the predefined keyvals.
int _mpi_dup_fn(int comm, int keyval, void* extra, void* in, void* out, int* flag);
int _make_key(void* copy_fn, void* delete_fn, int* keyval, void* extra_state, int object_kind,
              int user);
int _make_group(int size, const int* ranks, int* group, int user);
int _make_comm(int context, int type, int group, int remote_group, int topo, int errhandler,
               int nslots, void* slots, int* comm, int user);
void _set_predefined_commname(int comm);
int _mpi_attr_put(int comm, int keyval, std::int64_t value, int internal);
int _mpi_attr_get_value(int comm, int keyval, long long* value);
int delete_callback(int object_kind, int slot, int object, int internal);

int _mpi_allreduce(const void* in, void* out, int count, int datatype, int op, int comm);
int _mpi_barrier(int comm, void* request, int nonblocking);
void _check_performance();

// The context ids the transport leaves to the library (from its settings).
extern int _min_context;
extern int _max_context;
void reset_context_list(int min_context);

// One-sided communication's two message handlers and its context map; the one-sided room fills
// this when the library loads, and start-up registers the handlers with the transport.
struct OneSidedStart {
  vorn::vorn_header_handler_t recv;
  vorn::vorn_header_handler_t cmd;
  void (*clear_contexts)();
};
extern OneSidedStart one_sided_start;

// This task's node number, from the node layout.
int _getQIBnn();

// The accumulate callback handed to the transport.
void register_accumulate();

// Prints the environment report: every task takes part. 0 on success.
int _mpi_printenv();

}  // namespace mpi
