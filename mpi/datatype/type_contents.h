// The constructor records of derived types, and the envelope and contents that the application
// reads back from them. A record is made by its constructor, copied whole for a replica, and freed
// with its type; it holds an internal reference on each derived type it names.
#pragma once

#include <cstdint>
#include <span>

#include "mpi/core/type_record.h"

namespace mpi {

// A zeroed record with room for the three arrays; the caller fills them, then `hold_contents`.
combiner_t* new_contents(Combiner code, int count, int n_integers, int n_addresses,
                         int n_datatypes);

// Takes the record's references on the types it names.
void hold_contents(const combiner_t* contents);

// A deep copy, holding its own references.
combiner_t* copy_contents(const combiner_t* contents);

// Drops the record's references and frees it; null is allowed.
void free_contents(combiner_t* contents);

// The combiner a stored code is reported as: the Fortran MPI-1 forms report their C forms.
Combiner reported_combiner(Combiner stored);

struct Envelope {
  int num_integers, num_addresses, num_datatypes;
  Combiner combiner;
};

// What MPI_Type_get_envelope reports for a derived type's record (or NAMED for null).
Envelope envelope_of(const combiner_t* contents);

// Builders of the records that the constructors attach, one per combiner shape. The integers are
// those that MPI_Type_get_contents returns; an `oldtype` of -1 names no datatype.
combiner_t* contents_of_one(Combiner code, int count, std::span<const int> integers, int oldtype);
combiner_t* contents_of_hvector(int count, int blocklength, std::int64_t stride, int oldtype);
combiner_t* contents_of_hindexed(int count, const int* blocklengths,
                                 const std::int64_t* displacements, int oldtype);
combiner_t* contents_of_struct(int count, const int* blocklengths,
                               const std::int64_t* displacements, const int* types);
combiner_t* contents_of_resized(std::int64_t lb, std::int64_t extent, int oldtype);

}  // namespace mpi
