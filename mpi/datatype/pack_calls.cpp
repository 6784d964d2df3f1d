#include "mpi/comm/comm.h"
#include "mpi/core/type_record.h"
#include "mpi/datatype/layout_programs.h"
#include "mpi/datatype/type_calls.h"
#include "mpi/datatype/type_checks.h"
#include "mpi/datatype/type_queries.h"

namespace mpi {

namespace {

// The checks that the native pack calls share, in order. A datatype or count error comes first
// but is reported on `comm` only once `comm` is known to be valid.
struct PackCheck {
  Fault fault;
  int comm;
};
PackCheck pack_check(int type, int count, int comm) {
  const int report_on = valid_comm(comm) ? comm : MPI_COMM_WORLD_HANDLE;
  if (Fault f = usable_type(type)) return {f, report_on};
  if (count < 0) return {{Err::negative_count, count}, report_on};
  if (!valid_comm(comm)) return {{Err::bad_comm, comm}, MPI_COMM_WORLD_HANDLE};
  return {{}, comm};
}

// The room left in a pack buffer of `size` bytes from `position` on, checked.
Fault room_check(int size, int position, int count, int type) {
  if (size < 0) return {Err::bad_pack_position, size};
  if (position < 0) return {Err::bad_pack_position, position};
  const std::int64_t room = std::int64_t(size) - position;
  if (room < count * type_of(type).size) return {Err::truncated, room};
  return {};
}

}  // namespace

int pack(const void* inbuf, int incount, int type, void* outbuf, int outsize, int* position,
         int comm) {
  if (const PackCheck c = pack_check(type, incount, comm); c.fault) return report(c.fault, c.comm);
  if (Fault f = needed(position, Arg::position)) return report(f, comm);
  if (Fault f = room_check(outsize, *position, incount, type)) return report(f, comm);
  std::int64_t pos = *position;
  _mpi_pack(inbuf, incount, type_of(type).tavo_type, outbuf, outsize, &pos);
  *position = int(pos);
  return 0;
}

int unpack(const void* inbuf, int insize, int* position, void* outbuf, int outcount, int type,
           int comm) {
  if (const PackCheck c = pack_check(type, outcount, comm); c.fault) return report(c.fault, c.comm);
  if (Fault f = needed(position, Arg::position)) return report(f, comm);
  if (Fault f = room_check(insize, *position, outcount, type)) return report(f, comm);
  std::int64_t pos = *position;
  _mpi_unpack(inbuf, insize, &pos, outbuf, outcount, type_of(type).tavo_type);
  *position = int(pos);
  return 0;
}

int pack_size(int incount, int type, int comm, int* size) {
  if (const PackCheck c = pack_check(type, incount, comm); c.fault) return report(c.fault, c.comm);
  if (Fault f = needed(size, Arg::size)) return report(f, comm);
  *size = int_or_undefined(incount * type_of(type).size);
  return 0;
}

int pack_external(const char* datarep, const void*, int incount, int type, void*,
                  std::int64_t outsize, std::int64_t* position) {
  return report(external_pack_check(datarep, type, incount, &outsize, position));
}

int unpack_external(const char* datarep, const void*, std::int64_t insize, std::int64_t* position,
                    void*, int outcount, int type) {
  return report(external_pack_check(datarep, type, outcount, &insize, position));
}

int pack_external_size(const char* datarep, int incount, int type, std::int64_t*) {
  return report(external_pack_check(datarep, type, incount, nullptr, nullptr));
}

}  // namespace mpi
