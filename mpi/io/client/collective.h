// The collective read/write engine: all members move their data in common cycles, one stripe of
// the file per cycle, each responder handling one block of it with one buffer. Cycles are
// pipelined: a cycle's data and replies are collected during the next. Between cycles the members
// agree on where the next stripe starts, how much remains and whether anybody failed.
#pragma once

#include <cstdint>
#include <vector>

#include "mpi/io/client/independent.h"
#include "mpi/io/protocol.h"

namespace mpi {

struct file_rec;
struct list_set;

// The agreements of a collective access, over the file's communicator (or its second one for
// split collectives): element-wise maximum or minimum of n values; a sum of n counts of every
// member at rank 0; and a release that returns on every member once rank 0 has called it. Each
// returns the collective's code: 151 when MPI_Finalize ran meanwhile (and was reported), which
// ends the access at once with that code.
struct Agreement {
  void* context;
  int (*max)(void* context, std::int64_t* values, int n);
  int (*min)(void* context, std::int64_t* values, int n);
  int (*sum_to_root)(void* context, std::int32_t* counts, std::int32_t* sums, int n);
  int (*release)(void* context);
};

// What a member's failure tells the others. The members agree on the largest, so that a failed
// transfer at the disk outranks an argument error (or a failed conversion), and a full file
// system, whose cause is known, any other failure of the disk.
enum class Failure : std::int64_t { none = 0, argument = 1, disk = 2, no_space = 3 };

// The failure of a responder's reply with its error flag set.
std::int64_t failure_of(const io_reply_t& reply);

// What a collective access returns once its members have agreed on the largest failure: the
// bytes this member moved, and 151 when MPI_Finalize ended the access, the own error when this
// member failed, or, when only others did, a code of the class of theirs: an I/O class when a
// read or write failed at the disk, else the error of another member's arguments.
AccessResult agreed_result(std::int64_t transferred, bool gone, std::int64_t own_failure,
                           const AccessResult& own, std::int64_t agreed_failure);

// Every member calls them with the same direction. Not reported: the callers report.
AccessResult _mpi_rdwr_all_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                             Direction direction, const Agreement& agree);

// The same cycles once per conversion buffer: each buffer-full of elements is converted with the
// representation's functions and moved as a contiguous buffer.
AccessResult _mpi_rdwr_all_2_conv(int fh, std::int64_t offset, void* buf, int count, int datatype,
                                  Direction direction, const Agreement& agree);

// The commands of cycle t, starting at a different responder on each member: to every responder,
// or with `to_all` false only to those that `cur` gives pieces. Responder k learns the cycle's
// state, where its block starts (base[k]) and its pieces, inline when they fit in `buffer`, else
// behind the command on the cycle's data tag.
void send_cycle_commands(const file_rec& f, IoCommand code, Direction direction, int t,
                         const list_set& cur, CycleState state,
                         const std::vector<std::int64_t>& base, bool to_all, std::byte* buffer);

// One transfer of cycle t per responder with data in `lists`, member `rank` starting at its own
// responder. Receives are waited for, and the bytes received returned; sends go out without a
// wait (0), their arrival being confirmed by the cycle's replies.
std::int64_t move_cycle_data(int t, list_set& lists, bool send, int rank, int n);

// Sparse access: the members first tell each responder how many of them touch each of its
// blocks; then only those send it commands, each member pipelining its own runs of stripes.
AccessResult _mpi_srdwr_all_2(int fh, std::int64_t offset, void* buf, int count, int datatype,
                              Direction direction, const Agreement& agree);

}  // namespace mpi
