// The request record: one row of the request table for every operation the application can wait
// on (point-to-point, nonblocking collective, file access, generalized, and the shadows of
// blocking calls), whatever its kind. A kind-specific extension hangs off `ext`. Guarded by the
// global lock.
#pragma once

#include <cstdint>

#include "mpi.h"
#include "mpi/core/handle_table.h"

namespace mpi {

enum class req_kind : std::uint16_t {
  send = 0,
  bsend = 1,
  ssend = 2,
  rsend = 3,
  unused = 4,  // starting one is a fatal internal error
  recv = 5,
  collective = 6,
  sendrecv = 7,
  file = 8,
  generalized = 9,
};

constexpr bool is_send(req_kind k) { return k <= req_kind::rsend; }

enum ReqFlag : std::uint8_t { req_persistent = 1, req_complete = 2 };

// Peers carried in a request.
inline constexpr int any_source = -1;
inline constexpr int null_peer = -3;
inline constexpr int any_tag = -1;

enum class GrLanguage : std::uint32_t { cxx = 0, c = 1, fortran = 2 };

struct req_rec {
  rec_header_t header;
  std::uint64_t tavo_handle;  // 0 when the transport holds no handle for it
  req_kind kind;
  std::int16_t peer;  // rank in the communicator's group; 16 bits, so at most 32767
  std::uint64_t buf;
  std::int32_t count;
  std::int32_t datatype;  // one internal reference held when >= 0
  std::int32_t tag;
  std::int32_t comm;  // one internal reference held when >= 0
  std::int32_t* source_out;
  std::int32_t* tag_out;
  std::uint64_t extra;
  std::uint8_t flags;  // ReqFlag
  std::uint32_t routine;
  double created;  // at develop level 2 and above
  void* ext;
  void* query_fn;
  void* free_fn;
  void* cancel_fn;
  GrLanguage lang;
  std::uint32_t freed_early;
  std::uint64_t extra_state;
  MPI_Status* kept_status;
  std::uint32_t seqno;

  bool persistent() const { return flags & req_persistent; }
  bool complete() const { return flags & req_complete; }
  void set_complete() { flags |= req_complete; }
  void clear_complete() { flags &= std::uint8_t(~req_complete); }

  static constexpr auto table_kind = handle_kind_t::request;
};

}  // namespace mpi
