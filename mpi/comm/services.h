// What communicators, groups, topologies, attributes and info need of the rooms below them and
// beside them: error reporting of the library core (from its own headers), and a few narrow
// collective and point-to-point calls over 32-bit integers, with which the context agreement, the
// node layout, the splits and the intercommunicator exchanges are written. Each of these runs
// holding the global lock on entry and returns holding it; the collective and point-to-point ones
// give it up while they block.
#pragma once

#include <cstdint>

#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/null_address.h"

namespace mpi {

// Calls the fatal error handler directly (error 254 of the context agreement); ends the job.
[[noreturn]] void fatal_error_now(int comm, int code);

// Collective calls over the group of the intracommunicator `comm` (a new communicator's first
// broadcast runs before its remote group is set), on MPI_INT data, without a request. Each
// returns 0 or an MPI error code that it has already reported.
int allreduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int comm);
int reduce_band_ints(const std::int32_t* in, std::int32_t* out, int count, int root, int comm);
int bcast_ints(std::int32_t* buf, int count, int root, int comm);
int allgather_ints(const std::int32_t* mine, int count, std::int32_t* all, int comm);

// Point-to-point calls on MPI_INT data in standard mode. On an intercommunicator `peer` is a rank
// of the remote group. Each returns 0 or an MPI error code that it has already reported.
int send_ints(const std::int32_t* buf, int count, int dest, int tag, int comm);
int recv_ints(std::int32_t* buf, int count, int source, int tag, int comm);
int sendrecv_ints(const std::int32_t* out, int out_count, std::int32_t* in, int in_count, int peer,
                  int tag, int comm);
int sendrecv_replace_ints(std::int32_t* buf, int count, int peer, int tag, int comm);
// Posts a receive; `request` is completed by `wait_all`, which ends the job on a transport error
// or an overlong message.
int irecv_ints(std::int32_t* buf, int count, int source, int tag, int comm, int* request);
void wait_all(int n, int* requests);

// The library core's start-up switch: 0 when the job skips the cost-model check, and with it the
// agreement of communicators' global ids.
extern int should_we_chk_perf;

// Shared-memory collectives (the collectives room): on when the node's segment is usable. A new
// intracommunicator with two tasks on a node claims its control blocks, -1 being a failure;
// destruction gives them back.
extern int _mpi_shm_cc;
int _claim_and_allreduce(int comm);
void _ctrl_struct_release(int comm);

}  // namespace mpi
