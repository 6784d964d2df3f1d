/*
 * Moves a file access from the task to its own agent and runs it there. hand_over packs the
 * arguments into a command the task sends to itself, with the receive of the reply already posted;
 * serve_nonblocking unpacks it, runs one of three engines and answers on the tag the command
 * carried. Both ends share _mpi_nb_cc_outstanding, which rises before the command goes out and
 * falls just before the reply does.
 */
#include "mpi/io/client/nonblocking.h"

#include <cstring>

#include "mpi/core/global_lock.h"
#include "mpi/io/client/independent.h"
#include "mpi/io/datarep.h"
#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"

namespace mpi {

std::atomic<int> _mpi_nb_cc_outstanding{0};
AccessResult (*split_collective_engine)(int, std::int64_t, void*, int, int, Direction) = nullptr;

// A setting of 0 or less counts as 2, which lets one access be out at a time.
int hand_over_limit() {
  return io_config().max_callback_threads > 0 ? io_config().max_callback_threads : 2;
}

// Only tests for room; the place itself is taken by the increment in hand_over. With a limit of 2,
// a count of 0 gives 1 < 2 and passes, while a count of 1 gives 2 < 2 and does not.
bool may_hand_over() {
  return _mpi_nb_cc_outstanding.load(std::memory_order_acquire) + 1 < hand_over_limit();
}

void hand_over(int fh, std::int64_t offset, void* buf, int count, int datatype, Direction direction,
               io_reply_t* reply, std::uint64_t* handle, IoCommand code) {
  // A split collective's begin took its place before its agreement.
  if (code != IoCommand::split_collective)
    _mpi_nb_cc_outstanding.fetch_add(1, std::memory_order_acq_rel);
  const int t = next_io_tag();
  // The buffer travels as a bare address and the data is never copied into the command, so the
  // caller's memory must stay in place until the reply arrives.
  const io_nb_cmd_t cmd{.head = {std::uint32_t(code), sizeof(io_nb_cmd_t), std::uint32_t(t)},
                        .direction = std::uint32_t(direction),
                        .count = count,
                        .file = fh,
                        .datatype = datatype,
                        .offset = offset,
                        .buffer = reinterpret_cast<std::uint64_t>(buf)};
  // The reply's receive first: the agent may answer before the send returns.
  if (io_irecv(reply, sizeof *reply, io_config().self, data_out_tag(t), handle) != 0 ||
      io_send(&cmd, sizeof cmd, io_config().self, command_tag) != 0)
    io_internal_failure(t);
}

void serve_nonblocking(int client, const std::byte* command) {
  io_nb_cmd_t cmd;
  // Copied out because the received bytes need not be aligned for the struct.
  std::memcpy(&cmd, command, sizeof cmd);
  // Only this task's own agent may be asked: the command carries one of its addresses.
  if (client != io_config().self) io_internal_failure(client);
  AccessResult r;
  const bool split = IoCommand(cmd.head.code) == IoCommand::split_collective;
  {
    ServingHandedOverAccess serving;
    const bool locked = _mpi_multithreaded != 0;
    if (locked) _mpi_lock();
    // The engines release the global lock around blocking work, so these references keep the file
    // and the datatype alive if the application frees its handles meanwhile.
    take_ref(handle_kind_t::file, cmd.file);
    take_ref(handle_kind_t::datatype, cmd.datatype);
    const file_rec& f = file_of(cmd.file);
    // Both must hold: the file is marked as converting, and its representation has a conversion
    // for this direction. Otherwise the plain engine moves the bytes as they are.
    const bool converts =
        (f.flags & file_flag::converts) && has_conversion(f.datarep, int(cmd.direction));
    void* buf = reinterpret_cast<void*>(cmd.buffer);
    const auto direction = Direction(cmd.direction);
    // Tested before conversion, so a split collective goes to its own engine even on a file that
    // converts.
    if (split)
      r = split_collective_engine(cmd.file, cmd.offset, buf, cmd.count, cmd.datatype, direction);
    else if (converts)
      r = _mpi_rdwr_2_conv(cmd.file, cmd.offset, buf, cmd.count, cmd.datatype, direction);
    else
      r = _mpi_rdwr_2(cmd.file, cmd.offset, buf, cmd.count, cmd.datatype, direction);
    drop_ref(handle_kind_t::datatype, cmd.datatype);
    drop_ref(handle_kind_t::file, cmd.file);
    if (locked) _mpi_unlock();
  }
  // The error field is left at zero for success. A failed access still reports in count the bytes
  // it moved before it failed.
  io_reply_t reply{.count = r.bytes, .saved_errno = no_errno};
  if (r.code != Err::success)
    reply = {.count = r.bytes,
             .error = 1,
             .error_class = std::uint32_t(r.code),
             .saved_errno = r.saved_errno};
  // Lowered before the answer, so that a test that sees the reply also sees the room it left.
  _mpi_nb_cc_outstanding.fetch_sub(1, std::memory_order_acq_rel);
  if (io_send(&reply, sizeof reply, client, data_out_tag(int(cmd.head.tag))) != 0)
    io_internal_failure(cmd.head.tag);
}

}  // namespace mpi
