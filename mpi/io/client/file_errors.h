// How file calls report: a file's errors go to the handler in its private communicator's slot,
// errors without a file (or with an invalid handle) to the default file handler. Collective file
// calls agree on errors first, so that every member leaves with an error or none does. Global
// lock held on entry to all of these.
#pragma once

#include <cstdint>

#include "mpi/core/entry.h"
#include "mpi/core/error_report.h"
#include "mpi/core/null_address.h"

namespace mpi {

// A handle that names an open file.
bool valid_fh(int fh);

// The handle check of every file call but open and delete, and its report: an invalid handle goes
// to MPI_FILE_NULL's handler; the frame's own refusal stands as it was reported.
Error check_fh(int fh);
int report_bad_handle(Entry& call, const Error& e, int fh);

// Hands `code` to the file's error handler (fh -1: the default file handler). The global lock is
// released before the handler runs and retaken only when `relock` is nonzero. Arguments errors
// reported elsewhere (185, 186) wait 5 s first unless the handler returns errors.
int _do_fherror(int fh, int code, std::int64_t value, int relock);

// The same with a handler that the caller holds: a file that closed reports through the handler
// it had, with the handle it had.
int report_with_handler(Entry& call, int errh, int fh, int code, std::int64_t value);

// `_do_fherror` from inside an entry frame: the frame learns that the lock is gone. A 151 was
// reported where it was found, on the world communicator, and is only handed back. (A data
// access's 151 goes to the file's handler too: `_mpi_rdwr` reports every failure of an access.)
int report_file(Entry& call, int fh, int code, std::int64_t value = ERR_NO_VALUE);

// A file call's own error, kept until the agreement: code 0 is none.
struct FileError {
  int code = 0;
  std::int64_t value = ERR_NO_VALUE;
  explicit operator bool() const { return code != 0; }
};

// The collective agreement over `comm` on one error word per member (own code in the low half,
// a neighbour mismatch in the high half) and, when `mask` is given, an or-ed hint mask. Returns
// what this member reports: its own code, 185 when another failed, its mismatch or 186 when one
// was found elsewhere; none when every member passed; 151 when MPI_Finalize ran meanwhile.
FileError agree_on_errors(int comm, FileError own, FileError mismatch = {},
                          std::int32_t* mask = nullptr);

// The develop-level neighbour check: sends `bytes` of `mine` to the left neighbour and takes
// what the right one sends into `theirs`; neighbour_differs compares them. A record of several
// fields goes in one exchange, so that every member makes the same calls whichever field differs.
void neighbour_record(int comm, const void* mine, void* theirs, int bytes);
bool neighbour_differs(int comm, const void* mine, int bytes);

// How a file's C++ error handler is called: with a File object for the handle. The C++ bindings
// fill it when they are loaded; without them every handler is a C one.
extern cpp_err_call_t _do_cpp_file_err;

// The file-level state that the core asks through its hooks; filled when the library loads.
void register_file_hooks();

}  // namespace mpi
