// The four objects a Fortran program passes where C passes MPI_BOTTOM, MPI_IN_PLACE,
// MPI_STATUS_IGNORE and MPI_STATUSES_IGNORE.
//
// mpif.h declares each as a common block named after it. A program's common block is storage of
// its own, and the dynamic linker binds the library's reference to that one spelling (for
// gfortran "mpi_bottom_") to the program's copy, while the other five spellings keep the
// library's object. So a wrapper recognises a sentinel by comparing an argument with all six
// addresses, never by its value. Read only, so no lock.
#pragma once

#include <array>

namespace tavo::fortran {

// The six addresses under which one sentinel may reach a wrapper.
using SentinelAddresses = std::array<const void*, 6>;

const SentinelAddresses& bottom_addresses();
const SentinelAddresses& in_place_addresses();
const SentinelAddresses& status_ignore_addresses();
const SentinelAddresses& statuses_ignore_addresses();

inline bool is_one_of(const void* address, const SentinelAddresses& sentinel) {
  for (const void* candidate : sentinel) {
    if (address == candidate) return true;
  }
  return false;
}

}  // namespace tavo::fortran
