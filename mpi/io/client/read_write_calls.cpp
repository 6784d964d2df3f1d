// The blocking read and write calls: each names its place in the table of positions, modes and
// directions, and the one data-access routine does the rest.
#include "mpi.h"
#include "mpi/core/entry_point.h"
#include "mpi/io/client/data_access.h"

using namespace mpi;

namespace {

// Makes the table entry a constant expression, so naming a call's place costs nothing at run time.
// The order is position, mode, direction.
constexpr Access with(Position p, Mode m, Direction d) { return {p, m, d}; }

// Directions are seen from memory: in fills the caller's buffer from the file, out takes the
// buffer's contents to the file.
constexpr auto in = Direction::read;
constexpr auto out = Direction::write;

}  // namespace

// The explicit-offset calls are the ones that pass the caller's offset on. It counts in etypes of
// the current view, not in bytes: with an etype of 8 bytes, offset 3 starts 24 data bytes into the
// view. Neither file pointer is used or moved by such a call.
MPI_ENTRY(int, File_read_at, MPI_File fh, MPI_Offset offset, void* buf, int count,
          MPI_Datatype datatype, MPI_Status* status) {
  Entry call{"MPI_File_read_at"};
  return data_access(call, with(Position::explicit_offset, Mode::independent, in), fh, offset, buf,
                     count, datatype, status);
}

MPI_ENTRY(int, File_write_at, MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
          MPI_Datatype datatype, MPI_Status* status) {
  Entry call{"MPI_File_write_at"};
  return data_access(call, with(Position::explicit_offset, Mode::independent, out), fh, offset, buf,
                     count, datatype, status);
}

// Collective, so every task that opened the file has to make the call, even one with nothing to
// move, which can pass a count of 0. Offsets and counts may differ from task to task.
MPI_ENTRY(int, File_read_at_all, MPI_File fh, MPI_Offset offset, void* buf, int count,
          MPI_Datatype datatype, MPI_Status* status) {
  Entry call{"MPI_File_read_at_all"};
  return data_access(call, with(Position::explicit_offset, Mode::collective, in), fh, offset, buf,
                     count, datatype, status);
}

MPI_ENTRY(int, File_write_at_all, MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
          MPI_Datatype datatype, MPI_Status* status) {
  Entry call{"MPI_File_write_at_all"};
  return data_access(call, with(Position::explicit_offset, Mode::collective, out), fh, offset, buf,
                     count, datatype, status);
}

// The 0 in the offset's place does not mean the start of the file. The position comes from the
// task's individual file pointer, so the argument only fills the slot that the explicit-offset
// calls use.
MPI_ENTRY(int, File_read, MPI_File fh, void* buf, int count, MPI_Datatype datatype,
          MPI_Status* status) {
  Entry call{"MPI_File_read"};
  return data_access(call, with(Position::individual, Mode::independent, in), fh, 0, buf, count,
                     datatype, status);
}

MPI_ENTRY(int, File_write, MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
          MPI_Status* status) {
  Entry call{"MPI_File_write"};
  return data_access(call, with(Position::individual, Mode::independent, out), fh, 0, buf, count,
                     datatype, status);
}

// Collective in its timing only: each task still reads from its own individual pointer, so tasks
// whose pointers are equal and whose views are the same read the same data.
MPI_ENTRY(int, File_read_all, MPI_File fh, void* buf, int count, MPI_Datatype datatype,
          MPI_Status* status) {
  Entry call{"MPI_File_read_all"};
  return data_access(call, with(Position::individual, Mode::collective, in), fh, 0, buf, count,
                     datatype, status);
}

MPI_ENTRY(int, File_write_all, MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
          MPI_Status* status) {
  Entry call{"MPI_File_write_all"};
  return data_access(call, with(Position::individual, Mode::collective, out), fh, 0, buf, count,
                     datatype, status);
}

// All tasks that opened the file share this one pointer, and the call is still independent.
// Accesses from different tasks follow one another in an order that is not fixed; a program that
// needs rank order uses the ordered calls below.
MPI_ENTRY(int, File_read_shared, MPI_File fh, void* buf, int count, MPI_Datatype datatype,
          MPI_Status* status) {
  Entry call{"MPI_File_read_shared"};
  return data_access(call, with(Position::shared, Mode::independent, in), fh, 0, buf, count,
                     datatype, status);
}

MPI_ENTRY(int, File_write_shared, MPI_File fh, MPI_CONST void* buf, int count,
          MPI_Datatype datatype, MPI_Status* status) {
  Entry call{"MPI_File_write_shared"};
  return data_access(call, with(Position::shared, Mode::independent, out), fh, 0, buf, count,
                     datatype, status);
}

// Uses the shared pointer too, but collectively and in rank order. If the pointer is at 100 and
// ranks 0, 1 and 2 ask for 10, 20 and 5 etypes, they start at 100, 110 and 130, and the pointer
// ends at 135.
MPI_ENTRY(int, File_read_ordered, MPI_File fh, void* buf, int count, MPI_Datatype datatype,
          MPI_Status* status) {
  Entry call{"MPI_File_read_ordered"};
  return data_access(call, with(Position::ordered, Mode::collective, in), fh, 0, buf, count,
                     datatype, status);
}

MPI_ENTRY(int, File_write_ordered, MPI_File fh, MPI_CONST void* buf, int count,
          MPI_Datatype datatype, MPI_Status* status) {
  Entry call{"MPI_File_write_ordered"};
  return data_access(call, with(Position::ordered, Mode::collective, out), fh, 0, buf, count,
                     datatype, status);
}

// The nonblocking calls have no status parameter, so MPI_STATUS_IGNORE fills that slot and the
// request follows as an extra last argument. The status is obtained when the request is completed,
// and until then the buffer must not be read or reused.
MPI_ENTRY(int, File_iread_at, MPI_File fh, MPI_Offset offset, void* buf, int count,
          MPI_Datatype datatype, MPI_Request* request) {
  Entry call{"MPI_File_iread_at"};
  return data_access(call, with(Position::explicit_offset, Mode::nonblocking, in), fh, offset, buf,
                     count, datatype, MPI_STATUS_IGNORE, request);
}

// The buffer must keep its contents until the request completes, since the data may be fetched
// from it after this call has returned.
MPI_ENTRY(int, File_iwrite_at, MPI_File fh, MPI_Offset offset, MPI_CONST void* buf, int count,
          MPI_Datatype datatype, MPI_Request* request) {
  Entry call{"MPI_File_iwrite_at"};
  return data_access(call, with(Position::explicit_offset, Mode::nonblocking, out), fh, offset, buf,
                     count, datatype, MPI_STATUS_IGNORE, request);
}

// The individual pointer moves on by the amount requested without waiting for the data. Two calls
// in a row for 10 etypes each, starting at 0, therefore read from 0 and from 10, even if neither
// has completed.
MPI_ENTRY(int, File_iread, MPI_File fh, void* buf, int count, MPI_Datatype datatype,
          MPI_Request* request) {
  Entry call{"MPI_File_iread"};
  return data_access(call, with(Position::individual, Mode::nonblocking, in), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE, request);
}

MPI_ENTRY(int, File_iwrite, MPI_File fh, MPI_CONST void* buf, int count, MPI_Datatype datatype,
          MPI_Request* request) {
  Entry call{"MPI_File_iwrite"};
  return data_access(call, with(Position::individual, Mode::nonblocking, out), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE, request);
}

MPI_ENTRY(int, File_iread_shared, MPI_File fh, void* buf, int count, MPI_Datatype datatype,
          MPI_Request* request) {
  Entry call{"MPI_File_iread_shared"};
  return data_access(call, with(Position::shared, Mode::nonblocking, in), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE, request);
}

MPI_ENTRY(int, File_iwrite_shared, MPI_File fh, MPI_CONST void* buf, int count,
          MPI_Datatype datatype, MPI_Request* request) {
  Entry call{"MPI_File_iwrite_shared"};
  return data_access(call, with(Position::shared, Mode::nonblocking, out), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE, request);
}

// The begin of a split collective returns neither status nor request, so the last argument of
// data_access is left off. The result comes from the matching end, and a file handle can have only
// one split collective pending at a time.
MPI_ENTRY(int, File_read_at_all_begin, MPI_File fh, MPI_Offset offset, void* buf, int count,
          MPI_Datatype datatype) {
  Entry call{"MPI_File_read_at_all_begin"};
  return data_access(call, with(Position::explicit_offset, Mode::split_begin, in), fh, offset, buf,
                     count, datatype, MPI_STATUS_IGNORE);
}

MPI_ENTRY(int, File_write_at_all_begin, MPI_File fh, MPI_Offset offset, MPI_CONST void* buf,
          int count, MPI_Datatype datatype) {
  Entry call{"MPI_File_write_at_all_begin"};
  return data_access(call, with(Position::explicit_offset, Mode::split_begin, out), fh, offset, buf,
                     count, datatype, MPI_STATUS_IGNORE);
}

MPI_ENTRY(int, File_read_all_begin, MPI_File fh, void* buf, int count, MPI_Datatype datatype) {
  Entry call{"MPI_File_read_all_begin"};
  return data_access(call, with(Position::individual, Mode::split_begin, in), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE);
}

// As with a nonblocking write, the buffer belongs to the access until MPI_File_write_all_end
// returns.
MPI_ENTRY(int, File_write_all_begin, MPI_File fh, MPI_CONST void* buf, int count,
          MPI_Datatype datatype) {
  Entry call{"MPI_File_write_all_begin"};
  return data_access(call, with(Position::individual, Mode::split_begin, out), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE);
}

// Combines the rank order of the ordered calls with the two-step form; the ending call has to be
// the ordered one as well.
MPI_ENTRY(int, File_read_ordered_begin, MPI_File fh, void* buf, int count, MPI_Datatype datatype) {
  Entry call{"MPI_File_read_ordered_begin"};
  return data_access(call, with(Position::ordered, Mode::split_begin, in), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE);
}

MPI_ENTRY(int, File_write_ordered_begin, MPI_File fh, MPI_CONST void* buf, int count,
          MPI_Datatype datatype) {
  Entry call{"MPI_File_write_ordered_begin"};
  return data_access(call, with(Position::ordered, Mode::split_begin, out), fh, 0, buf, count,
                     datatype, MPI_STATUS_IGNORE);
}

// The ends: the buffer is the begin's, which the pending access already holds.
MPI_ENTRY(int, File_read_at_all_end, MPI_File fh, void*, MPI_Status* status) {
  // An end passes no offset, count or datatype, as these were fixed at the begin. Position and
  // direction say which kind of begin it belongs to, so the pair given here must equal the one in
  // MPI_File_read_at_all_begin. The data read may be used only after this returns.
  Entry call{"MPI_File_read_at_all_end"};
  return split_end(call, Position::explicit_offset, in, fh, status);
}

MPI_ENTRY(int, File_write_at_all_end, MPI_File fh, MPI_CONST void*, MPI_Status* status) {
  Entry call{"MPI_File_write_at_all_end"};
  return split_end(call, Position::explicit_offset, out, fh, status);
}

// Same direction as the explicit-offset end above; only the position tells the two apart.
MPI_ENTRY(int, File_read_all_end, MPI_File fh, void*, MPI_Status* status) {
  Entry call{"MPI_File_read_all_end"};
  return split_end(call, Position::individual, in, fh, status);
}

MPI_ENTRY(int, File_write_all_end, MPI_File fh, MPI_CONST void*, MPI_Status* status) {
  Entry call{"MPI_File_write_all_end"};
  return split_end(call, Position::individual, out, fh, status);
}

MPI_ENTRY(int, File_read_ordered_end, MPI_File fh, void*, MPI_Status* status) {
  Entry call{"MPI_File_read_ordered_end"};
  return split_end(call, Position::ordered, in, fh, status);
}

// The shared pointer is not an argument here either: ordered names the kind of access being
// finished, and the status describes this task's own part of it.
MPI_ENTRY(int, File_write_ordered_end, MPI_File fh, MPI_CONST void*, MPI_Status* status) {
  Entry call{"MPI_File_write_ordered_end"};
  return split_end(call, Position::ordered, out, fh, status);
}
