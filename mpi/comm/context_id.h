// Context ids: the 11-bit number in every message header that keeps one communicator's messages
// apart from every other's. Each task keeps its own map of free ids; a new id is agreed over the
// parent communicator by AND-ing every task's map, taking the lowest id free everywhere and
// confirming that every task could still take it. Threads of one task that build from different
// parents at once commit in ascending order of their parents' ids, so that all tasks commit
// concurrent constructions in the same order.
//
// The map and the list of constructions in progress are guarded by the global lock; the commit
// wait uses `commit_context_lock`, taken after the global lock.
#pragma once

#include <cstdint>

// _min_context and _max_context, defined here and set by the transport at start-up, are declared
// with the glue to the point-to-point transport, which reads them from below.
#include "mpi/pt2pt/transport_glue.h"

namespace mpi {

inline constexpr int context_words = 64;
inline constexpr int context_bits = 32 * context_words;  // ids 0 to 2047

// Bit i % 32 of word i / 32 is set while id i is free.
extern std::uint32_t _context_list[context_words];
extern int _first_comm;
extern unsigned seed;  // the back-off's random state, the process id

// Start-up: every id the transport carries is free except its control kinds.
void init_context_list();

// Gives back an id taken by a construction.
void give_back_context(int id);

// The context step of a construction over `parent`: every task of the parent takes part; a
// `member` of the new communicator takes the agreed id and returns it through `id`. Returns 0, or
// error 160 (no id free on every task) or 253 (this task builds from `parent` already), reported
// on the parent; every task of the parent sees 160 alike.
int agree_context(int parent, bool member, int* id);

// Agrees an id between the group of the intracommunicator `comm` and another group running the
// same call with its own, the two leaders talking over `peer` with `tag`; the id is taken locally.
// Returns 0 or error 160, seen alike by both groups.
int _get_inter_context(int comm, int local_leader, int peer, int remote_leader, int tag, int* id);

}  // namespace mpi
