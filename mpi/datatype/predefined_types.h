// The fifty-one predefined datatypes, made once at start-up in handle order.
#pragma once

namespace mpi {

// Called by MPI_Init while the datatype table is empty, so that the handles come out as 0 to 50.
void _make_types();

// The standard name of a predefined datatype.
const char* predefined_type_name(int type);

}  // namespace mpi
