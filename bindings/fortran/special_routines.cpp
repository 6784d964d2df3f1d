// The Fortran routines that do more than forward: 1-based indices, 4-byte addresses widened or
// cut, the MPI-1 datatype constructors with integer displacements, and the routines that are not
// subroutines with an error argument.
#include <cstdint>
#include <span>

#include "bindings/fortran/own_routines.h"
#include "bindings/temporary_array.h"
#include "mpi/core/handle_table.h"
#include "mpi/core/type_record.h"

#pragma weak MPI_Init
#pragma weak MPI_Init_thread
#pragma weak MPI_Buffer_detach
#pragma weak MPI_Waitany
#pragma weak MPI_Testany
#pragma weak MPI_Waitsome
#pragma weak MPI_Testsome
#pragma weak MPI_Address
#pragma weak MPI_Type_extent
#pragma weak MPI_Type_lb
#pragma weak MPI_Type_ub
#pragma weak MPI_Type_hvector
#pragma weak MPI_Type_hindexed
#pragma weak MPI_Type_struct
#pragma weak MPI_Wtime
#pragma weak MPI_Wtick
#pragma weak MPI_Pcontrol

namespace tavo::fortran {
namespace {

// Fortran counts array elements from 1.
constexpr MPI_Fint fortran_index_base = 1;

// A Fortran program has no argument list to hand over.
int init_arguments(int (*init)(int*, char***)) {
  int argc = 0;
  char** argv = nullptr;
  return init(&argc, &argv);
}

// MPI-1 Fortran displacements widened to addresses, keeping their sign. A count C would refuse
// gives an empty array, so that C reports it instead of the allocator stopping the job.
class Widened {
 public:
  Widened(MPI_Fint count, const MPI_Fint* displacements) : wide_(count) {
    for (std::size_t i = 0; i < wide_.size(); ++i) wide_[i] = displacements[i];
  }
  MPI_Aint* data() { return wide_.data(); }

 private:
  bindings::TemporaryArray<MPI_Aint> wide_;
};

// The MPI-1 constructors with integer displacements keep their own combiner, which
// MPI_TYPE_GET_ENVELOPE reports as its address-argument counterpart.
void mark_integer_combiner(int result, MPI_Fint type, mpi::Combiner combiner) {
  if (result != MPI_SUCCESS || !mpi::valid_handle(mpi::handle_kind_t::datatype, type)) return;
  if (mpi::combiner_t* contents = mpi::type_of(type).contents) contents->code = combiner;
}

// The low 32 bits of an address or extent: what a 4-byte Fortran integer holds.
MPI_Fint low_word(MPI_Aint value) {
  return static_cast<MPI_Fint>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

template <int (*query)(MPI_Datatype, MPI_Aint*)>
void low_word_query(const MPI_Fint* type, MPI_Fint* value, MPI_Fint* error) {
  MPI_Aint wide = 0;
  *error = query(*type, &wide);
  if (*error == MPI_SUCCESS) *value = low_word(wide);
}

bool some_completed(int result) { return result == MPI_SUCCESS || result == MPI_ERR_IN_STATUS; }

// C fills outcount only when its checks passed; otherwise the indices are left alone.
void raise_indices(int result, const MPI_Fint* outcount, MPI_Fint* indices) {
  if (!some_completed(result) || *outcount == MPI_UNDEFINED) return;
  for (MPI_Fint& index : std::span(indices, static_cast<std::size_t>(*outcount))) {
    index += fortran_index_base;
  }
}

// C writes the index when its checks pass: -1 or the request that completed, or the one that
// failed. A failed check leaves it unwritten, and the caller's variable keeps its value.
void store_index(int result, int c_index, MPI_Fint* index) {
  if (c_index != MPI_UNDEFINED) {
    *index = c_index + fortran_index_base;
  } else if (result == MPI_SUCCESS) {
    *index = MPI_UNDEFINED;
  }
}

}  // namespace

TAVO_FORTRAN_BODY(mpi_init)(MPI_Fint* error) { *error = init_arguments(&MPI_Init); }
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_init, "MPI_INIT", "mpi_init")

TAVO_FORTRAN_BODY(mpi_init_thread)(const MPI_Fint* required, MPI_Fint* provided, MPI_Fint* error) {
  int argc = 0;
  char** argv = nullptr;
  *error = MPI_Init_thread(&argc, &argv, *required, provided);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_init_thread, "MPI_INIT_THREAD", "mpi_init_thread")

// The first argument is an 8-byte integer in the caller; it receives the buffer's address only
// when a buffer of at least that size came back.
TAVO_FORTRAN_BODY(mpi_buffer_detach)(void* buffer, MPI_Fint* size, MPI_Fint* error) {
  void* detached = nullptr;
  *error = MPI_Buffer_detach(&detached, size);
  if (*error == MPI_SUCCESS && *size >= MPI_Fint{sizeof(detached)}) {
    *static_cast<void**>(buffer) = detached;
  }
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_buffer_detach, "MPI_BUFFER_DETACH", "mpi_buffer_detach")

TAVO_FORTRAN_BODY(mpi_waitany)
(const MPI_Fint* count, MPI_Fint* requests, MPI_Fint* index, MPI_Fint* status, MPI_Fint* error) {
  int c_index = MPI_UNDEFINED;
  *error = MPI_Waitany(*count, requests, &c_index, Status::to_c(status));
  store_index(*error, c_index, index);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_waitany, "MPI_WAITANY", "mpi_waitany")

TAVO_FORTRAN_BODY(mpi_testany)
(const MPI_Fint* count, MPI_Fint* requests, MPI_Fint* index, MPI_Fint* flag, MPI_Fint* status,
 MPI_Fint* error) {
  int c_index = MPI_UNDEFINED;
  *error = MPI_Testany(*count, requests, &c_index, flag, Status::to_c(status));
  store_index(*error, c_index, index);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_testany, "MPI_TESTANY", "mpi_testany")

TAVO_FORTRAN_BODY(mpi_waitsome)
(const MPI_Fint* incount, MPI_Fint* requests, MPI_Fint* outcount, MPI_Fint* indices,
 MPI_Fint* statuses, MPI_Fint* error) {
  *error = MPI_Waitsome(*incount, requests, outcount, indices, Status::to_c(statuses));
  raise_indices(*error, outcount, indices);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_waitsome, "MPI_WAITSOME", "mpi_waitsome")

TAVO_FORTRAN_BODY(mpi_testsome)
(const MPI_Fint* incount, MPI_Fint* requests, MPI_Fint* outcount, MPI_Fint* indices,
 MPI_Fint* statuses, MPI_Fint* error) {
  *error = MPI_Testsome(*incount, requests, outcount, indices, Status::to_c(statuses));
  raise_indices(*error, outcount, indices);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_testsome, "MPI_TESTSOME", "mpi_testsome")

TAVO_FORTRAN_BODY(mpi_address)(void* location, MPI_Fint* address, MPI_Fint* error) {
  MPI_Aint wide = 0;
  *error = MPI_Address(Buffer::to_c(location), &wide);
  if (*error == MPI_SUCCESS) *address = low_word(wide);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_address, "MPI_ADDRESS", "mpi_address")

TAVO_FORTRAN_BODY(mpi_type_extent)(const MPI_Fint* type, MPI_Fint* extent, MPI_Fint* error) {
  low_word_query<&MPI_Type_extent>(type, extent, error);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_extent, "MPI_TYPE_EXTENT", "mpi_type_extent")

TAVO_FORTRAN_BODY(mpi_type_lb)(const MPI_Fint* type, MPI_Fint* lb, MPI_Fint* error) {
  low_word_query<&MPI_Type_lb>(type, lb, error);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_lb, "MPI_TYPE_LB", "mpi_type_lb")

TAVO_FORTRAN_BODY(mpi_type_ub)(const MPI_Fint* type, MPI_Fint* ub, MPI_Fint* error) {
  low_word_query<&MPI_Type_ub>(type, ub, error);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_ub, "MPI_TYPE_UB", "mpi_type_ub")

TAVO_FORTRAN_BODY(mpi_type_hvector)
(const MPI_Fint* count, const MPI_Fint* blocklength, const MPI_Fint* stride,
 const MPI_Fint* oldtype, MPI_Fint* newtype, MPI_Fint* error) {
  *newtype = MPI_DATATYPE_NULL;
  *error = MPI_Type_hvector(*count, *blocklength, MPI_Aint{*stride}, *oldtype, newtype);
  mark_integer_combiner(*error, *newtype, mpi::Combiner::hvector_integer);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_hvector, "MPI_TYPE_HVECTOR", "mpi_type_hvector")

TAVO_FORTRAN_BODY(mpi_type_hindexed)
(const MPI_Fint* count, MPI_Fint* blocklengths, MPI_Fint* displacements, const MPI_Fint* oldtype,
 MPI_Fint* newtype, MPI_Fint* error) {
  Widened wide(*count, displacements);
  *newtype = MPI_DATATYPE_NULL;
  *error = MPI_Type_hindexed(*count, blocklengths, wide.data(), *oldtype, newtype);
  mark_integer_combiner(*error, *newtype, mpi::Combiner::hindexed_integer);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_hindexed, "MPI_TYPE_HINDEXED", "mpi_type_hindexed")

TAVO_FORTRAN_BODY(mpi_type_struct)
(const MPI_Fint* count, MPI_Fint* blocklengths, MPI_Fint* displacements, MPI_Fint* types,
 MPI_Fint* newtype, MPI_Fint* error) {
  Widened wide(*count, displacements);
  *newtype = MPI_DATATYPE_NULL;
  *error = MPI_Type_struct(*count, blocklengths, wide.data(), types, newtype);
  mark_integer_combiner(*error, *newtype, mpi::Combiner::struct_integer);
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_type_struct, "MPI_TYPE_STRUCT", "mpi_type_struct")

TAVO_FORTRAN_BODY(mpi_pcontrol)(const MPI_Fint* level) { MPI_Pcontrol(*level); }
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_pcontrol, "MPI_PCONTROL", "mpi_pcontrol")

// The two functions of the interface.
extern "C" __attribute__((visibility("hidden"))) double tavo_fortran_mpi_wtime() {
  return MPI_Wtime();
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_wtime, "MPI_WTIME", "mpi_wtime")

extern "C" __attribute__((visibility("hidden"))) double tavo_fortran_mpi_wtick() {
  return MPI_Wtick();
}
TAVO_FORTRAN_NAMES(tavo_fortran_mpi_wtick, "MPI_WTICK", "mpi_wtick")

}  // namespace tavo::fortran
