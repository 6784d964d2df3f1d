// The agent's side of a collective read or write: every member of the file sends each responder
// one command per cycle; the responder merges their pieces of its block, moves the block with one
// buffer once all have arrived, and answers. The answers of a cycle that has a successor are sent
// by whichever of the two threads comes second, so the disk work of one cycle overlaps the
// arrivals of the next.
#pragma once

#include <cstddef>

namespace mpi {

// Code 10: entered with the command copied; takes and releases the global lock as it goes.
void serve_rdwr_cycle(int client, const std::byte* command);

}  // namespace mpi
