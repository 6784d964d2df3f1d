// The info routines of the C interface.
#include <mpi.h>

#include "mpi/comm/entry_frame.h"
#include "mpi/comm/info.h"
#include "mpi/core/entry_point.h"

namespace mpi {

// Each C info routine passes its arguments unchanged to the matching info_* function, through a
// lambda given to framed with the routine's full MPI name, and returns the int that framed
// returns. Nothing is checked here: null pointers, bad handles and bad keys reach the inner
// function as the application gave them, and the checks belong there. The lambdas capture the
// parameters by reference, so they must not outlive the call that made them.
MPI_ENTRY(int, Info_create, MPI_Info* info) {
  return framed("MPI_Info_create", [&] { return info_create(info); });
}

MPI_ENTRY(int, Info_set, MPI_Info info, const char* key, const char* value) {
  return framed("MPI_Info_set", [&] { return info_set(info, key, value); });
}

MPI_ENTRY(int, Info_delete, MPI_Info info, const char* key) {
  return framed("MPI_Info_delete", [&] { return info_delete(info, key); });
}

MPI_ENTRY(int, Info_get, MPI_Info info, const char* key, int valuelen, char* value, int* flag) {
  return framed("MPI_Info_get", [&] { return info_get(info, key, valuelen, value, flag); });
}

MPI_ENTRY(int, Info_get_valuelen, MPI_Info info, const char* key, int* valuelen, int* flag) {
  return framed("MPI_Info_get_valuelen",
                [&] { return info_get_valuelen(info, key, valuelen, flag); });
}

MPI_ENTRY(int, Info_get_nkeys, MPI_Info info, int* nkeys) {
  return framed("MPI_Info_get_nkeys", [&] { return info_get_nkeys(info, nkeys); });
}

MPI_ENTRY(int, Info_get_nthkey, MPI_Info info, int n, char* key) {
  return framed("MPI_Info_get_nthkey", [&] { return info_get_nthkey(info, n, key); });
}

MPI_ENTRY(int, Info_dup, MPI_Info info, MPI_Info* newinfo) {
  return framed("MPI_Info_dup", [&] { return info_dup(info, newinfo); });
}

MPI_ENTRY(int, Info_free, MPI_Info* info) {
  return framed("MPI_Info_free", [&] { return info_free(info); });
}

}  // namespace mpi
