// Rank 0's exchanges with the agents when a file opens or closes: every responder opens the file
// and keeps its own descriptor; the outcome is what rank 0 then hands to the other members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpi/core/error_table.h"
#include "mpi/io/agent/disk_loop.h"
#include "mpi/io/protocol.h"

namespace mpi {

struct OpenOutcome {
  std::int64_t size = 0;
  std::int32_t fs_type = -1;
  std::uint32_t permissions = 0;
  std::int32_t block_size = 0;
  std::int32_t buffer_size = 0;
  Err error = Err::success;
  std::uint32_t saved_errno = no_errno;
  std::vector<std::int32_t> fds;  // one per responder; -1 where it is not open
};

// Opens the file at every responder, asking for data shipping when `data_shipping`. On any
// failure no responder keeps it open. All responders end with the first responder's buffer size.
OpenOutcome open_at_responders(const std::string& name, std::uint32_t amode, int members,
                               std::uint32_t permissions, std::int32_t buffer_request,
                               bool data_shipping = false);

// One command to responder `k` (from 0) and its 24-byte reply on tag `t`, with the global lock
// released meanwhile.
io_reply_t ask_responder(int k, const void* command, std::int64_t bytes, int t);

// A command by name (stat or delete) to the first responder.
io_reply_t ask_by_name(IoCommand code, const std::string& name);

// Closes the file at every responder that holds a descriptor, stopping data shipping where the
// file uses it; the first failure is returned.
OpenOutcome close_at_responders(const std::vector<std::int32_t>& fds, std::uint32_t amode,
                                bool data_shipping = false);

}  // namespace mpi
