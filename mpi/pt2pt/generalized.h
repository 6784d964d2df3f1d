// Generalized requests: an operation of the application's own, represented as a request whose
// completion the application declares and whose query, free and cancel callbacks the ordinary
// wait, test, status, free and cancel calls run, without the global lock.
#pragma once

#include "mpi.h"

namespace mpi {

int _gr_wait(int* request, MPI_Status* status);
int _gr_test(int* request, int* flag, MPI_Status* status);
int _gr_get_status(int* request, int* flag, MPI_Status* status);
int _mpi_grreq_free(int* request);
int _gr_cancel(int* request);

// How the C++ bindings call their callbacks; they fill these.
struct CxxRequestCalls {
  int (*query)(void* fn, void* extra_state, MPI_Status* status);
  int (*free)(void* fn, void* extra_state);
  int (*cancel)(void* fn, void* extra_state, int complete);
};
extern CxxRequestCalls _do_cpp_req_funcs;

}  // namespace mpi
