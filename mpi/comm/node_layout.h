// Which tasks of a group share a node: a node key per task of the job (the smallest task id of
// its node), the node-ordered permutation of a group, and the node-leader communicator that holds
// the first task of every node of an intracommunicator. Guarded by the global lock.
#pragma once

#include <cstdint>

namespace mpi {

// 1 once the world layout shows a node with two or more tasks; until then no group gets a node
// order from construction and topology constructors do not reorder.
extern int _use_permutated_list;

// Builds the world group's layout: collective over MPI_COMM_WORLD, once, at start-up.
int _mpi_gen_permlist();

// Builds the layout of group `handle` from the world's; local. The calling task must be a member.
int _mpi_gen_subpermlist(int handle);

// Builds and attaches the node-leader communicator of the intracommunicator `parent`; local.
int _make_junior_comm(int parent);

}  // namespace mpi
