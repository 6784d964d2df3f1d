/*
 * Carries out rank 0's command and reply exchanges with the responders for opening, closing and
 * by-name requests. An open asks all responders at once through ask, folds their replies into one
 * outcome, and either closes everything again after a failure or brings the buffer sizes into
 * line. A close goes to one responder at a time, because its command carries that responder's own
 * descriptor. ask_by_name builds its command and leaves the exchange to ask_responder, which
 * handles a single responder with the global lock released.
 */
#include "mpi/io/client/open_close.h"

#include <cstring>

#include "mpi/io/io_config.h"
#include "mpi/io/io_failure.h"
#include "mpi/io/io_transport.h"
#include "mpi/io/protocol.h"

namespace mpi {

namespace {

// Sends one command to the responders named and collects their replies on its tag.
template <class Reply>
std::vector<Reply> ask(const std::vector<int>& which, const std::vector<std::byte>& command,
                       int t) {
  // Sized in full before any receive is posted: the transport writes straight into these elements,
  // so the vector must not grow or move until the wait below returns.
  std::vector<Reply> replies(which.size());
  std::vector<std::uint64_t> handles(which.size());
  for (std::size_t i = 0; i < which.size(); ++i)
    if (io_irecv(&replies[i], sizeof(Reply), responder_task(which[i]), t, &handles[i]) != 0)
      io_internal_failure(which[i]);
  // The same bytes go to everyone in the list. A command that differs by responder therefore needs
  // a call of its own for each, as close_at_responders makes with a list of one.
  for (int k : which)
    if (io_send(command.data(), std::int64_t(command.size()), responder_task(k), command_tag) != 0)
      io_internal_failure(k);
  if (io_wait_all(int(handles.size()), handles.data()) != 0) io_internal_failure(t);
  return replies;
}

// Copies the object's raw bytes, so it suits only plain command structs without pointers to owned
// storage.
template <class Command>
std::vector<std::byte> bytes_of(const Command& c) {
  std::vector<std::byte> b(sizeof c);
  std::memcpy(b.data(), &c, sizeof c);
  return b;
}

}  // namespace

OpenOutcome open_at_responders(const std::string& name, std::uint32_t amode, int members,
                               std::uint32_t permissions, std::int32_t buffer_request,
                               bool data_shipping) {
  const int n = responder_count();
  const int t = next_io_tag();
  // Counts the terminating null, so a name of 3 characters has length 4; the copy below moves the
  // same number of bytes.
  const auto name_length = std::int32_t(name.size() + 1);
  std::vector<std::byte> command(open_command_bytes(name_length));
  const io_open_cmd_t head{
      .head = {std::uint32_t(IoCommand::open), std::uint32_t(command.size()), std::uint32_t(t)},
      .amode = amode,
      .members = members,
      .permissions = permissions,
      .buffer_request = buffer_request,
      .data_shipping = data_shipping ? 1u : 0u,
      .name_length = name_length};
  // Stops at the name field, since only the fixed part comes from the struct; the name itself is
  // written right behind it.
  std::memcpy(command.data(), &head, offsetof(io_open_cmd_t, name));
  std::memcpy(command.data() + offsetof(io_open_cmd_t, name), name.c_str(), name.size() + 1);
  std::vector<int> all(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) all[std::size_t(k)] = k;
  const auto replies = ask<io_open_reply_t>(all, command, t);

  OpenOutcome out;
  out.fds.assign(std::size_t(n), -1);
  for (int k = 0; k < n; ++k) {
    const io_open_reply_t& r = replies[std::size_t(k)];
    out.fds[std::size_t(k)] = r.fd;
    // The first failure in responder order is the outcome, a failed open or a file system that
    // differs; the replies after it are read only so that their descriptors can be closed.
    if (r.fd < 0) {
      if (out.error == Err::success) {
        out.error = Err(r.error_class);
        out.saved_errno = r.saved_errno;
      }
      continue;
    }
    // If responder 0 failed, fs_type is still -1 here, but the error is already set, so the
    // comparison below cannot replace it with a mismatch.
    if (k == 0) {
      out.size = r.size;
      out.block_size = std::int32_t(r.block_size);
      out.buffer_size = r.buffer_size;
      out.fs_type = r.fs_type;
    } else if (r.fs_type != out.fs_type && out.error == Err::success) {
      out.fs_type = -1;
      out.error = Err::file_systems_differ;
    }
    // Overwritten by each successful reply, so the last responder's mode is the one that remains.
    out.permissions = r.mode;
  }
  if (out.error != Err::success) {
    // No responder keeps a file that did not open everywhere.
    close_at_responders(out.fds, amode, data_shipping);
    // The outcome of the closing is dropped, so the caller sees the error of the open. The
    // descriptors are now stale, and -1 makes a later close_at_responders pass over them.
    out.fds.assign(std::size_t(n), -1);
    return out;
  }
  // Responders whose block sizes differ sized their buffers differently: the first one's holds.
  std::vector<int> differ;
  // Starts at 1 because responder 0 supplied the reference size. If the three responders report
  // 64, 128 and 64 KiB, only responder 1 is told to change.
  for (int k = 1; k < n; ++k)
    if (replies[std::size_t(k)].buffer_size != out.buffer_size) differ.push_back(k);
  for (int k : differ) {
    // Each of these exchanges has its own tag and ends before the next responder is asked.
    const int t22 = next_io_tag();
    const io_buffer_cmd_t set{.head = {std::uint32_t(IoCommand::set_buffer_size),
                                       sizeof(io_buffer_cmd_t), std::uint32_t(t22)},
                              .fd = out.fds[std::size_t(k)],
                              .size = out.buffer_size};
    // The reply is an empty message.
    if (io_send(&set, sizeof set, responder_task(k), command_tag) != 0 ||
        io_recv(nullptr, 0, responder_task(k), t22) != 0)
      io_internal_failure(k);
  }
  return out;
}

io_reply_t ask_responder(int k, const void* command, std::int64_t bytes, int t) {
  io_reply_t reply{};
  // Lives until the return, so the lock is held again once the caller has the reply. Other threads
  // may run in between, so the command must not sit in storage they can change.
  LockReleased released;
  std::uint64_t handle = 0;
  if (io_irecv(&reply, sizeof reply, responder_task(k), t, &handle) != 0 ||
      io_send(command, bytes, responder_task(k), command_tag) != 0)
    io_internal_failure(k);
  if (io_wait_all(1, &handle) != 0) io_internal_failure(t);
  return reply;
}

io_reply_t ask_by_name(IoCommand code, const std::string& name) {
  // The tag is drawn while the lock is still held; ask_responder releases it only afterwards.
  const int t = next_io_tag();
  const auto name_length = std::int32_t(name.size() + 1);
  std::vector<std::byte> command(name_command_bytes(name_length));
  const io_name_cmd_t head{
      .head = {std::uint32_t(code), std::uint32_t(command.size()), std::uint32_t(t)},
      .name_length = name_length};
  std::memcpy(command.data(), &head, offsetof(io_name_cmd_t, name));
  std::memcpy(command.data() + offsetof(io_name_cmd_t, name), name.c_str(), name.size() + 1);
  return ask_responder(0, command.data(), std::int64_t(command.size()), t);
}

OpenOutcome close_at_responders(const std::vector<std::int32_t>& fds, std::uint32_t amode,
                                bool data_shipping) {
  OpenOutcome out;
  // One tag serves all the closes, because each call of ask has its reply before the next command
  // goes out.
  const int t = next_io_tag();
  for (int k = 0; k < int(fds.size()); ++k) {
    // The index is the responder's number, so the list must keep responder order, with -1 holding
    // the place of one that has nothing open.
    if (fds[std::size_t(k)] < 0) continue;
    const io_close_cmd_t cmd{
        .head = {std::uint32_t(IoCommand::close), sizeof(io_close_cmd_t), std::uint32_t(t)},
        .fd = fds[std::size_t(k)],
        .amode = amode,
        .data_shipping = data_shipping ? 1u : 0u,
        .responder = k};
    const auto reply = ask<io_reply_t>({k}, bytes_of(cmd), t);
    // Only the first error is kept, and the loop goes on, so a failed close does not leave the
    // remaining responders with the file open.
    if (reply[0].error != 0 && out.error == Err::success) {
      out.error = Err(reply[0].error_class);
      out.saved_errno = reply[0].saved_errno;
    }
  }
  return out;
}

}  // namespace mpi
