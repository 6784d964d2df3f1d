// What start-up and finalization need of the rooms above the core: the constructors of the
// predefined objects and the few collectives that start-up runs before any application call.
#pragma once

#include <cstdint>

#include "platform/vorn/vorn.h"

namespace mpi {

// Datatypes 0 to 50.
void _make_types();
// Builds the collective cost model and the world group's node layout; collective over the job.
void _check_performance();

// One-sided communication's two message handlers and its context map; the one-sided room fills
// this when the library loads, and start-up registers the handlers with the transport.
struct OneSidedStart {
  vorn::vorn_header_handler_t recv;
  vorn::vorn_header_handler_t cmd;
  void (*clear_contexts)();
};
extern OneSidedStart one_sided_start;

// The processor probe of the job start; the cost model reads the processor itself when it is
// built, so this has nothing left to find.
int _getQIBnn();

}  // namespace mpi
