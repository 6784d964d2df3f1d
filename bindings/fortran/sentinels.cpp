// The storage of the Fortran sentinels and their six link names each.
#include "bindings/fortran/sentinels.h"

#include "mpi.h"
#include "mpi/core/entry_point.h"

// A status sentinel is as large as a Fortran status, MPI_STATUS_SIZE integers, and aligned as a
// program's common block of that size is, so that linking a program against the library raises
// no size or alignment warning.
constexpr int fortran_status_words = sizeof(MPI_Status) / sizeof(MPI_Fint);
constexpr int common_block_alignment = 32;

// clang-format off
#define TAVO_SENTINEL(object, upper, lower, type, ...)                                          \
  extern "C" {                                                                                  \
  alignas(common_block_alignment) TAVO_EXPORTED type object asm(lower) = __VA_ARGS__;           \
  }                                                                                             \
  extern "C" TAVO_EXPORTED __attribute__((alias(lower))) type object##_1 asm(lower "_");        \
  extern "C" TAVO_EXPORTED __attribute__((alias(lower))) type object##_2 asm(lower "__");       \
  extern "C" TAVO_EXPORTED __attribute__((alias(lower))) type object##_3 asm(upper);            \
  extern "C" TAVO_EXPORTED __attribute__((alias(lower))) type object##_4 asm(upper "_");        \
  extern "C" TAVO_EXPORTED __attribute__((alias(lower))) type object##_5 asm(upper "__");
// clang-format on

using FortranInteger = MPI_Fint[1];
using FortranStatus = MPI_Fint[fortran_status_words];

TAVO_SENTINEL(tavo_fortran_bottom, "MPI_BOTTOM", "mpi_bottom", FortranInteger, {0})
TAVO_SENTINEL(tavo_fortran_in_place, "MPI_IN_PLACE", "mpi_in_place", FortranInteger, {-1})
TAVO_SENTINEL(tavo_fortran_status_ignore, "MPI_STATUS_IGNORE", "mpi_status_ignore", FortranStatus,
              {-2})
TAVO_SENTINEL(tavo_fortran_statuses_ignore, "MPI_STATUSES_IGNORE", "mpi_statuses_ignore",
              FortranStatus, {-3})

namespace tavo::fortran {

// The addresses are taken through the exported names, so that each one is the address the
// dynamic linker gave that spelling.
#define TAVO_SENTINEL_ADDRESSES(object) \
  { object, object##_1, object##_2, object##_3, object##_4, object##_5 }

const SentinelAddresses& bottom_addresses() {
  static const SentinelAddresses addresses = TAVO_SENTINEL_ADDRESSES(tavo_fortran_bottom);
  return addresses;
}

const SentinelAddresses& in_place_addresses() {
  static const SentinelAddresses addresses = TAVO_SENTINEL_ADDRESSES(tavo_fortran_in_place);
  return addresses;
}

const SentinelAddresses& status_ignore_addresses() {
  static const SentinelAddresses addresses = TAVO_SENTINEL_ADDRESSES(tavo_fortran_status_ignore);
  return addresses;
}

const SentinelAddresses& statuses_ignore_addresses() {
  static const SentinelAddresses addresses = TAVO_SENTINEL_ADDRESSES(tavo_fortran_statuses_ignore);
  return addresses;
}

}  // namespace tavo::fortran
