// Nonblocking file accesses run at the task's own agent: the task sends itself command 11, the
// agent runs the access on a callback thread as the blocking call would, and its 24-byte reply
// completes the request. The number handed to the agent at once stays below the transport's
// callback threads, so that one thread is always left to serve commands; the agent lowers the
// count itself when it finishes, so a request that is never collected does not hold a place.
#pragma once

#include <atomic>
#include <cstdint>

#include "mpi/io/agent/disk_loop.h"
#include "mpi/io/protocol.h"

namespace mpi {

extern std::atomic<int> _mpi_nb_cc_outstanding;

// How many accesses may be handed to the agent at once, and whether one more may be now.
int hand_over_limit();
bool may_hand_over();

// Sends command 11 for the access and posts the receive of its reply into *reply; the handle of
// that receive goes to *handle, and the count of accesses handed over rises by one. The caller
// checked may_hand_over. Command 12 hands over a split collective, which the agent runs on the
// file's second communicator; its begin raised the count before it agreed on the hand-over.
void hand_over(int fh, std::int64_t offset, void* buf, int count, int datatype, Direction direction,
               io_reply_t* reply, std::uint64_t* handle, IoCommand code = IoCommand::nonblocking);

// The engine of a split collective, run by the agent for its own task: the data-access layer,
// which agrees over the file's communicators, fills it when the library loads.
struct AccessResult;
extern AccessResult (*split_collective_engine)(int fh, std::int64_t offset, void* buf, int count,
                                               int datatype, Direction direction);

// The agent's side of commands 11 and 12: runs the access and answers.
void serve_nonblocking(int client, const std::byte* command);

}  // namespace mpi
