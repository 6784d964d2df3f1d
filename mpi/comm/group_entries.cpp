// The group routines of the C interface.
#include <mpi.h>

#include "mpi/comm/entry_frame.h"
#include "mpi/comm/group.h"
#include "mpi/core/entry_point.h"

namespace mpi {

// The lambda captures by reference, which holds because `framed` runs it before returning. In
// these bodies the parameter `group` hides the `group()` row accessor, so row access belongs in
// the workers.
MPI_ENTRY(int, Group_size, MPI_Group group, int* size) {
  return framed("MPI_Group_size", [&] { return group_size(group, size); });
}

MPI_ENTRY(int, Group_rank, MPI_Group group, int* rank) {
  return framed("MPI_Group_rank", [&] { return group_rank(group, rank); });
}

// Array parameters are plain pointers here, so a null list gets as far as the worker, which
// refuses it only when n is above 0.
MPI_ENTRY(int, Group_translate_ranks, MPI_Group group1, int n, const int ranks1[], MPI_Group group2,
          int ranks2[]) {
  return framed("MPI_Group_translate_ranks",
                [&] { return group_translate_ranks(group1, n, ranks1, group2, ranks2); });
}

MPI_ENTRY(int, Group_compare, MPI_Group group1, MPI_Group group2, int* result) {
  return framed("MPI_Group_compare", [&] { return group_compare(group1, group2, result); });
}

// `newgroup` goes on as an `int*`, so `MPI_Group` has to remain a plain int handle.
MPI_ENTRY(int, Group_union, MPI_Group group1, MPI_Group group2, MPI_Group* newgroup) {
  return framed("MPI_Group_union", [&] { return group_union(group1, group2, newgroup); });
}

MPI_ENTRY(int, Group_intersection, MPI_Group group1, MPI_Group group2, MPI_Group* newgroup) {
  return framed("MPI_Group_intersection",
                [&] { return group_intersection(group1, group2, newgroup); });
}

MPI_ENTRY(int, Group_difference, MPI_Group group1, MPI_Group group2, MPI_Group* newgroup) {
  return framed("MPI_Group_difference", [&] { return group_difference(group1, group2, newgroup); });
}

// The worker checks `ranks` before `newgroup`, so with both wrong the error concerns the ranks.
MPI_ENTRY(int, Group_incl, MPI_Group group, int n, const int ranks[], MPI_Group* newgroup) {
  return framed("MPI_Group_incl", [&] { return group_incl(group, n, ranks, newgroup); });
}

MPI_ENTRY(int, Group_excl, MPI_Group group, int n, const int ranks[], MPI_Group* newgroup) {
  return framed("MPI_Group_excl", [&] { return group_excl(group, n, ranks, newgroup); });
}

// `ranges` is not const in this signature, but the worker takes the triples as const and only
// reads them.
MPI_ENTRY(int, Group_range_incl, MPI_Group group, int n, int ranges[][3], MPI_Group* newgroup) {
  return framed("MPI_Group_range_incl",
                [&] { return group_range_incl(group, n, ranges, newgroup); });
}

MPI_ENTRY(int, Group_range_excl, MPI_Group group, int n, int ranges[][3], MPI_Group* newgroup) {
  return framed("MPI_Group_range_excl",
                [&] { return group_range_excl(group, n, ranges, newgroup); });
}

// Takes the handle's address, not its value, because the release step works on the caller's
// variable.
MPI_ENTRY(int, Group_free, MPI_Group* group) {
  return framed("MPI_Group_free", [&] { return group_free(group); });
}

}  // namespace mpi
