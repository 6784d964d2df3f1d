// The I/O agent: the completion callback of the standing command receives that every task keeps
// posted on tag 1 of the private I/O communicator. It runs on the transport's callback threads,
// copies the command out of the receive buffer, posts the receive again and serves the command,
// with the global lock released around every file-system call and blocking transport call.
#pragma once

#include <cstdint>

#include "mpi/io/agent/file_table.h"
#include "tavo/tavo.h"

namespace mpi {

extern pool_header _mpi_io_file_table;
extern pool_header _mpi_io_list_pool;

void start_agent_tables();
void empty_agent_tables();
void post_standing_receives();

void _mpi_io_cb_func(std::uint64_t* handle_slot);

// Posts standing receive `index` into `buf`.
int io_irecv_standing(std::byte* buf, std::uint64_t* slot, std::size_t index);

// Preallocates `size` bytes of the item's file; on failure *result is -1 with class and errno.
void _mpi_preallocate(std::int64_t size, file_item_t& item, std::int32_t* result,
                      std::uint32_t* error_class, std::uint32_t* saved_errno);

// Open files that still hold this agent's interrupt-mode use.
int open_file_items();

}  // namespace mpi
