/*
 * Turns each call into one command to a single agent task and waits for that agent's reply. The
 * agent and descriptor come from the file record, and the command header carries the code, the
 * length in bytes and a fresh tag. Commands go out on the common command tag while the reply is
 * received on the fresh one, so the tag is what ties a reply to its request. A failed send or
 * receive is not returned to the caller but goes to io_internal_failure.
 */
#include "mpi/io/client/shared_pointer.h"

#include <cstring>
#include <vector>

#include "mpi/io/file_record.h"
#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"

namespace mpi {

namespace {

// The shared-pointer responder's task and the descriptor it holds.
struct Keeper {
  int task, fd;
};
// `shared_responder` counts from 1, so 1 selects index 0. The same index picks the task and the
// descriptor, which must stay paired.
Keeper shared_keeper(const file_rec& f) {
  const int k = f.shared_responder - 1;
  return {responder_task(k), f.remote_fds[k]};
}

// The lock server is the task of rank group size - 1 in the I/O communicator; in large-block
// mode every task is a responder, and the descriptor is the one at its place in the list.
Keeper lock_keeper(const file_rec& f) {
  const int task = f.group_size - 1;
  for (int k = 0; k < responder_count(); ++k)
    if (responder_task(k) == task) return {task, f.remote_fds[k]};
  io_internal_failure(task);
}

// `Command` needs a `head` with a `tag`; its whole object is sent, so the length in its header
// must equal its size.
template <class Command, class Reply>
void exchange(const Command& cmd, int task, Reply* reply, std::int64_t reply_bytes) {
  if (io_send(&cmd, sizeof cmd, task, command_tag) != 0 ||
      io_recv(reply, reply_bytes, task, int(cmd.head.tag)) != 0)
    io_internal_failure(cmd.head.tag);
}

std::int64_t shared_command(int fh, IoCommand code, std::int64_t value) {
  const file_rec& f = file_of(fh);
  const Keeper k = shared_keeper(f);
  const io_shared_cmd_t cmd{
      .head = {std::uint32_t(code), sizeof(io_shared_cmd_t), std::uint32_t(next_io_tag())},
      .fd = k.fd,
      .value = value,
      .word = f.rank};
  std::int64_t reply = 0;
  exchange(cmd, k.task, &reply, sizeof reply);
  return reply;
}

void lock_command(int fh, bool exclusive, bool acquire) {
  const Keeper k = lock_keeper(file_of(fh));
  const io_lock_cmd_t cmd{.head = {std::uint32_t(IoCommand::access_lock), sizeof(io_lock_cmd_t),
                                   std::uint32_t(next_io_tag())},
                          .fd = k.fd,
                          .exclusive = exclusive ? 1u : 0u,
                          .acquire = acquire ? 1u : 0u};
  // The reply is empty: `none` only supplies an address, and receiving 0 bytes is what makes the
  // call wait.
  char none;
  exchange(cmd, k.task, &none, 0);
}

}  // namespace

std::int64_t _get_and_add_shared_offset(int fh, std::int64_t increment) {
  return shared_command(fh, IoCommand::fetch_add_shared, increment);
}

std::int64_t _add_scanx_and_get_shared_offset(int fh, std::int64_t count) {
  return shared_command(fh, IoCommand::ordered, count);
}

void reset_shared_offset(int fh) {
  const file_rec& f = file_of(fh);
  const Keeper k = shared_keeper(f);
  const io_fd_cmd_t cmd{.head = {std::uint32_t(IoCommand::reset_shared), sizeof(io_fd_cmd_t),
                                 std::uint32_t(next_io_tag())},
                        .fd = k.fd};
  // Receives the 8-byte reply, which is then dropped.
  std::int64_t zero = 0;
  exchange(cmd, k.task, &zero, sizeof zero);
}

std::int32_t _get_sequence_number(int fh) {
  const file_rec& f = file_of(fh);
  const int n = responder_count();
  // The length depends on the responder count, so `exchange`, which sends a fixed-size object,
  // does not fit. With 3 responders, 12 bytes of descriptors follow the header.
  const std::uint32_t bytes = sequence_command_bytes(n);
  std::vector<std::byte> cmd(bytes);
  const io_cmd_t head{std::uint32_t(IoCommand::get_sequence), bytes, std::uint32_t(next_io_tag())};
  std::memcpy(cmd.data(), &head, sizeof head);
  std::memcpy(cmd.data() + sizeof head, f.remote_fds, std::size_t(n) * 4);
  std::int32_t s = -1;
  if (io_send(cmd.data(), bytes, responder_task(n - 1), command_tag) != 0 ||
      io_recv(&s, sizeof s, responder_task(n - 1), int(head.tag)) != 0)
    io_internal_failure(head.tag);
  return s;
}

void _acquire_access(int fh, bool exclusive) { lock_command(fh, exclusive, true); }
void _release_access(int fh, bool exclusive) { lock_command(fh, exclusive, false); }

}  // namespace mpi
