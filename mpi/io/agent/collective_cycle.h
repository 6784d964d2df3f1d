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

// A sparse access. Command 13 tells a responder how many clients will send pieces of each of its
// blocks; the cycle of a block is then made of exactly that many commands 14, and a command that
// comes for a later block than the current one waits, set aside, for the cycles before it.
void serve_sparse_blocks(int client, const std::byte* command);
void serve_sparse_cycle(int client, const std::byte* command);

}  // namespace mpi
