// The file record: one row of the file table per open file and task. It names the file's private
// communicator, the view, the individual file pointer and the descriptors that every responder
// holds for the file. Guarded by the global lock.
#pragma once

#include <cstdint>

#include "mpi/core/handle_table.h"
#include "mpi/io/view_position.h"

namespace mpi {

namespace file_flag {
inline constexpr std::uint8_t largeblock_switchable = 1;
inline constexpr std::uint8_t largeblock = 2;
inline constexpr std::uint8_t sparse = 4;
inline constexpr std::uint8_t cloned_view = 8;
inline constexpr std::uint8_t atomic = 16;
inline constexpr std::uint8_t atomic_requested = 32;
inline constexpr std::uint8_t converts = 64;
inline constexpr std::uint8_t data_shipping = 128;
}  // namespace file_flag

namespace amode {
inline constexpr std::uint32_t rdonly = 1, wronly = 2, rdwr = 4, create = 8, append = 16, excl = 32,
                               delete_on_close = 64, unique_open = 128, sequential = 256;
}

struct file_rec {
  rec_header_t header;
  std::int64_t disp;     // view displacement, bytes
  std::int64_t pointer;  // individual file pointer, etypes of the view
  std::int32_t comm;
  std::int32_t group_size;
  std::int32_t rank;
  std::int32_t comm2;  // the split collectives' communicator; -1 until first used
  char* name;          // owned
  std::int32_t fs_type;
  std::int32_t amode;
  std::int32_t etype;
  std::int32_t filetype;
  std::int32_t datarep;
  std::int32_t cache_memory_type;
  std::int32_t cache_datarep;
  std::int32_t cache_converted;   // holds a reference
  std::int32_t split_request;     // -1 none, -2 done at the begin, else the agent's request
  void* split_status;             // owned: one MPI_Status, of a split collective done at the begin
  std::int32_t* remote_fds;       // owned: one per responder
  std::int32_t shared_responder;  // from 1
  std::uint8_t flags;
  std::int32_t buffer_size;
  std::uint32_t permissions;
  std::int32_t block_size;
  std::int32_t buffer_type;  // internal contiguous type of buffer_size bytes
  bool rising_view;          // view_rises of the view, found when it is set

  View view() const { return {disp, etype, filetype}; }
  static constexpr auto table_kind = handle_kind_t::file;
};

inline file_rec& file_of(int fh) { return row<file_rec>(fh); }

}  // namespace mpi
