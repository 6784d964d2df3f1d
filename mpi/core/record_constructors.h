// The constructors of the core's records, and small utilities shared by all rooms. Each
// constructor takes a row and fills it; none validates its arguments (the API routines do).
// Called under the global lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpi/core/handle_table.h"
#include "mpi/core/request_record.h"

namespace mpi {

// The send-receive shadow's extension.
struct sendrecv_ext_t {
  void* sbuf;
  std::uint32_t scount;
  std::int32_t stype;
  std::uint16_t dest;
  std::int32_t stag;
  void* rbuf;
  std::uint32_t rcount;
  std::int32_t rtype;
  std::uint16_t source;
  std::int32_t rtag;
};

int _make_req(int comm, req_kind kind, void* buf, int count, int datatype, int peer, int tag,
              int* req, int persistent, std::uint64_t extra, int user);
int _make_sendrecv_req(int comm, int* req, void* sbuf, int scount, int stype, int stag, int dest,
                       void* rbuf, int rcount, int rtype, int source, int rtag);
void _close_sendrecv_req(int* req);

// The routine id of the call in progress, copied into the requests it makes.
extern std::uint32_t _mpi_routine_name;

// A buffer laid out like `count` items of `datatype`: the address to use as the items' base is
// returned, the block to free is stored in `raw` (null for no items). Items of a negative extent
// lie below the base, and the block spans them too.
void* typbuf_alloc(int count, int datatype, void** raw);

// The sum of the bytes; 0 for no bytes.
std::uint32_t _checksum(const void* buffer, long length);

// Where completion of an any-source or any-tag receive also stores what matched.
void save_stuff(int* req, std::int32_t* source, std::int32_t* tag);

}  // namespace mpi
