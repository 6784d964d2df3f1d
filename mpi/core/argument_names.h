// The names of the arguments a routine cannot do without an address for: an output argument (a
// rank, a size, a flag, a request, a new handle), a status where MPI_STATUS_IGNORE is the way to go
// without one, an array the routine reads or fills for a count above 0, a key or a name. From the
// normal develop level up a null one is refused with Err::null_address before the routine touches
// it (null_address.h); at level 0 nothing looks. Buffers are not among them: a null buffer is
// MPI_BOTTOM, and one of count 0 is never touched.
//
// The report's value is the argument's number below, which the message shows as the argument's
// name. A number keeps the value an integer like every other report's, so that a value that did
// not come from here (MPI_Comm_call_errhandler passes 0) renders without reading memory.
//
// Everything here is constant; no lock guards it.
#pragma once

#include <array>
#include <cstdint>

namespace mpi {

// The names, as the standard's prototypes call the arguments.
// clang-format off
#define TAVO_REQUIRED_ARGUMENTS(X) \
  X(address) X(amode) X(array_of_blocklengths) X(array_of_dargs) X(array_of_datatypes) \
  X(array_of_displacements) X(array_of_distribs) X(array_of_gsizes) X(array_of_indices) \
  X(array_of_integers) X(array_of_addresses) X(array_of_psizes) X(array_of_requests) \
  X(array_of_sizes) X(array_of_starts) X(array_of_statuses) X(array_of_subsizes) \
  X(array_of_types) X(attribute_val) X(baseptr) X(buffer_addr) X(combiner) X(comm) \
  X(comm_cart) X(comm_graph) X(comm_keyval) X(comm_name) X(coords) X(count) X(datarep) X(datatype) \
  X(dims) X(disp) X(displacement) X(displs) X(edges) X(errhandler) X(errorclass) X(errorcode) \
  X(etype) X(extent) X(fh) X(filename) X(filetype) X(flag) X(group) X(index) X(info) \
  X(info_used) X(key) X(keyval) X(lb) X(name) X(nedges) X(neighbors) X(newcomm) X(newgroup) \
  X(newinfo) X(newintercomm) X(newintracomm) X(newrank) X(newtype) X(nkeys) X(nneighbors) \
  X(nnodes) X(ndims) X(num_addresses) X(num_datatypes) X(num_integers) X(offset) X(op) \
  X(outcount) X(periods) X(position) X(provided) X(ranges) X(rank) X(rank_dest) \
  X(rank_source) X(ranks1) X(ranks2) X(rdispls) X(recvcounts) X(recvtypes) \
  X(remain_dims) X(request) X(result) X(resultlen) X(sdispls) X(sendcounts) X(sendtypes) \
  X(size) X(status) X(string) X(true_extent) X(true_lb) X(type) X(type_keyval) \
  X(type_name) X(value) X(valuelen) X(win) X(win_keyval) X(win_name)
// clang-format on

// Numbered from 1, so that a report's value of 0 names no argument.
enum class Arg : int {
  none = 0,
#define TAVO_ARGUMENT_CONSTANT(name) name,
  TAVO_REQUIRED_ARGUMENTS(TAVO_ARGUMENT_CONSTANT)
#undef TAVO_ARGUMENT_CONSTANT
};

inline constexpr std::array argument_names = {"",
#define TAVO_ARGUMENT_NAME(name) #name,
                                              TAVO_REQUIRED_ARGUMENTS(TAVO_ARGUMENT_NAME)
#undef TAVO_ARGUMENT_NAME
};

// The name of argument number `value`, or null when the number names none.
constexpr const char* argument_name(std::int64_t value) {
  return value > 0 && value < std::int64_t(argument_names.size()) ? argument_names[value] : nullptr;
}

}  // namespace mpi
