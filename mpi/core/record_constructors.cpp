/*
 * Fills request records on rows from the handle table, with helpers for packing buffers, checksums
 * and wildcard results. _make_req takes references on the communicator and datatype;
 * _make_sendrecv_req takes none and keeps both halves of the exchange in a heap block that
 * _close_sendrecv_req frees.
 */
#include "mpi/core/record_constructors.h"

#include <algorithm>
#include <cstring>

#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/memory.h"
#include "mpi/core/request_hooks.h"
#include "mpi/core/type_record.h"
#include "platform/roq/clock.h"

namespace mpi {

std::uint32_t _mpi_routine_name = 0;
RequestHooks request_hooks{};

int _make_req(int comm, req_kind kind, void* buf, int count, int datatype, int peer, int tag,
              int* req, int persistent, std::uint64_t extra, int user) {
  *req = alloc_record(handle_kind_t::request, user);
  // alloc_record rewrites only the header, so a reused row still holds its last record's fields;
  // hence the explicit nulls and zeros below.
  req_rec& r = row<req_rec>(*req);
  r.kind = kind;
  r.buf = reinterpret_cast<std::uint64_t>(buf);
  r.count = count;
  r.datatype = datatype;
  take_ref(handle_kind_t::datatype, datatype);
  r.peer = std::int16_t(peer);
  r.tag = tag;
  r.comm = comm;
  take_ref(handle_kind_t::comm, comm);
  r.source_out = nullptr;
  r.tag_out = nullptr;
  r.flags = persistent ? req_persistent : 0;
  r.extra = extra;
  r.tavo_handle = 0;
  r.ext = kind == req_kind::collective && request_hooks.make_schedule
              ? request_hooks.make_schedule()
              : nullptr;
  r.created = develop_level() > develop_level_normal ? roq::_mp_Wtime() : 0.0;
  r.routine = _mpi_routine_name;
  r.kept_status = nullptr;
  r.seqno = 0;
  return 0;
}

int _make_sendrecv_req(int comm, int* req, void* sbuf, int scount, int stype, int stag, int dest,
                       void* rbuf, int rcount, int rtype, int source, int rtag) {
  *req = alloc_record(handle_kind_t::request, 1);
  req_rec& r = row<req_rec>(*req);
  // Clears every other field but keeps the counts that alloc_record has just set.
  r = req_rec{.header = r.header};
  r.kind = req_kind::sendrecv;
  r.comm = comm;
  r.datatype = -1;
  r.created = roq::_mp_Wtime();
  r.routine = _mpi_routine_name;
  auto* ext = static_cast<sendrecv_ext_t*>(_mem_alloc(sizeof(sendrecv_ext_t)));
  *ext = {.sbuf = sbuf,
          .scount = std::uint32_t(scount),
          .stype = stype,
          .dest = std::uint16_t(dest),
          .stag = stag,
          .rbuf = rbuf,
          .rcount = std::uint32_t(rcount),
          .rtype = rtype,
          .source = std::uint16_t(source),
          .rtag = rtag};
  r.ext = ext;
  return 0;
}

void _close_sendrecv_req(int* req) {
  // With no references to drop, the row goes straight back without passing through _try_to_free.
  std::free(row<req_rec>(*req).ext);
  _dealloc_record(handle_kind_t::request, *req);
  *req = MPI_REQUEST_NULL;
}

void* typbuf_alloc(int count, int datatype, void** raw) {
  if (count == 0) {
    *raw = nullptr;
    return nullptr;
  }
  // The block starts at the lowest byte touched, rounded down to a multiple of 8, so offsets keep
  // their alignment to 8. For count 3, extent -16, true_lb 4 and true_ub 12, low is -28, high 12
  // and low8 -32: 44 bytes are allocated and the result is *raw + 32. It is *raw that must be
  // freed, not the result.
  const type_rec& t = row<type_rec>(datatype);
  const std::int64_t reach = std::int64_t(count - 1) * t.extent;
  const std::int64_t low = t.true_lb + std::min<std::int64_t>(0, reach);
  const std::int64_t high = t.true_ub + std::max<std::int64_t>(0, reach);
  const std::int64_t low8 = low >= 0 ? low / 8 * 8 : -((-low + 7) / 8 * 8);
  *raw = _mem_alloc(std::size_t(high - low8));
  return static_cast<char*>(*raw) - low8;
}

std::uint32_t _checksum(const void* buffer, long length) {
  std::uint32_t sum = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  // The sum wraps modulo 2^32 and does not depend on byte order; a length of 0 gives 0.
  for (long i = 0; i < length; ++i) sum += bytes[i];
  return sum;
}

void save_stuff(int* req, std::int32_t* source, std::int32_t* tag) {
  req_rec& r = row<req_rec>(*req);
  // Only a wildcard leaves something to report, so a definite peer or tag keeps the null that
  // _make_req stored.
  if (r.peer == any_source) r.source_out = source;
  if (r.tag == any_tag) r.tag_out = tag;
}

}  // namespace mpi
