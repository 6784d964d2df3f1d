// Error-handler objects and the calls that create, free, fetch, set and invoke them for
// communicators and files. A communicator holds one internal reference on its handler; a file
// keeps its handler in its private communicator; every handle given to the application holds one
// user reference.
#include "mpi/core/errhandlers.h"

#include "mpi.h"
#include "mpi/core/argument_checks.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/user_errors.h"

namespace mpi {

int _mpi_default_fherrhandler = int(PredefinedErrh::returns);
// Its pointers are null until it is filled, so valid_file tests its own pointer before calling
// through it.
FileErrorHooks file_error_hooks{};

// The row can be looked up only once alloc_record has stored the new handle in *errh. The function
// is not checked here; create refuses a null one first, and passes user as 1 for the reference the
// application will hold. Each record starts as a C handler, and a C++ one is marked afterwards.
int _make_err(errh_fn_t function, ErrhKind kind, int* errh, int user) {
  *errh = alloc_record(handle_kind_t::errhandler, user);
  errh_rec& r = row<errh_rec>(*errh);
  r.function = function;
  r.errh_kind = kind;
  r.language = Language::c;
  return MPI_SUCCESS;
}

// The flag changes how _do_error runs the handler: a cxx one goes through _do_cpp_comm_err and is
// skipped while that pointer is null, whereas the others are called directly. The handle must
// already name a live record, since nothing here checks it.
void _set_cpp_err_lang_flag(int errh) { row<errh_rec>(errh).language = Language::cxx; }

// Makes no checks of its own: comm and errh must have passed valid_comm and valid_errhandler, and
// the kind must have been matched. It serves files as well, which arrive here as their private
// communicator.
int _mpi_errhandler_set(int comm, int errh) {
  comm_rec& c = comm_of(comm);
  drop_ref(handle_kind_t::errhandler, c.errhandler);
  take_ref(handle_kind_t::errhandler, errh);
  c.errhandler = errh;
  return MPI_SUCCESS;
}

namespace {
// The start-up value of the default file handler is stored without a reference.
bool default_holds_ref = false;
}  // namespace

int _mpi_file_set_errhandler(int file, int errh) {
  if (file == MPI_FILE_NULL) {
    // The first replacement finds the flag false and drops nothing, because the start-up value was
    // never counted. Later replacements give back the reference that the previous call took.
    if (default_holds_ref) drop_ref(handle_kind_t::errhandler, _mpi_default_fherrhandler);
    take_ref(handle_kind_t::errhandler, errh);
    _mpi_default_fherrhandler = errh;
    default_holds_ref = errh >= 0;
    return MPI_SUCCESS;
  }
  return _mpi_errhandler_set(file_error_hooks.private_comm(file), errh);
}

namespace {

// The refused handle travels as the error's value, and the error is raised on MPI_COMM_WORLD
// unless the caller has a better communicator to name, as set does.
Error valid_errhandler(int errh, int on = MPI_COMM_WORLD_HANDLE) {
  return valid_handle(handle_kind_t::errhandler, errh) ? Error{}
                                                       : error(int(Err::bad_errhandler), errh, on);
}

// Reads the handler's row, so it must run after valid_errhandler. A handler made by
// MPI_File_create_errhandler has kind file: it passes when own is file and gives
// errhandler_wrong_kind when own is comm. Kind any passes for both.
Error settable_on(int errh, ErrhKind own, int on) {
  const ErrhKind k = row<errh_rec>(errh).errh_kind;
  return k == ErrhKind::any || k == own ? Error{}
                                        : error(int(Err::errhandler_wrong_kind), errh, on);
}

// While the hook is unset no file can be open, so every handle counts as invalid instead of
// causing a call through a null pointer.
bool valid_file(int file) {
  return file_error_hooks.valid_file && file_error_hooks.valid_file(file);
}

// A check that failed on an open file is the file's error: its handler, which the private
// communicator holds, receives the file and not that communicator.
int report_on_file(Entry& call, const Error& e, int file) {
  // An error that was already reported must not reach a handler a second time; only its code is
  // passed on.
  if (e.reported) return e.code;
  file_error_hooks.do_fherror(file, e.code, e.value, 0);
  // The hook was called with relock 0, so the entry's view of the global lock has to be brought up
  // to date before it ends. MPI_File_call_errhandler does the same on its own relock 0 path.
  call.sync_lock();
  return e.code;
}

// MPI_FILE_NULL passes because it stands for the default file handler. It has no private
// communicator, so callers must branch on it before they ask for one.
Error check_file(int file) {
  return file == MPI_FILE_NULL || valid_file(file) ? Error{} : error(int(Err::bad_file), file);
}

// Common body of the three creation calls, which differ only in the routine name shown in messages
// and in the kind stored. That kind later decides which objects settable_on lets the handler be
// attached to.
int create(const char* routine, errh_fn_t function, ErrhKind kind, int* errh) {
  Entry call{routine};
  if (Error e = call.require(function ? Error{} : error(int(Err::null_function))))
    return call.report(e);
  if (Error e = call.check(required(errh, Arg::errhandler))) return call.report(e);
  return _make_err(function, kind, errh, 1);
}

int get(const char* routine, int comm, int* errh) {
  Entry call{routine};
  if (Error e = call.require(valid_comm(comm))) return call.report(e);
  if (Error e = call.check(required(errh, Arg::errhandler, comm))) return call.report(e);
  *errh = comm_of(comm).errhandler;
  // The caller now owns a user reference of its own, to be given back with MPI_Errhandler_free,
  // even when the handler returned is one it created itself.
  ++header(handle_kind_t::errhandler, *errh).user;
  return MPI_SUCCESS;
}

// The order of the checks matters: the communicator comes first because the later errors are
// raised on it, and the handle comes before its kind because the kind is read from the handler's
// row.
int set(const char* routine, int comm, int errh) {
  Entry call{routine};
  if (Error e = call.require(valid_comm(comm))) return call.report(e);
  if (Error e = call.require(valid_errhandler(errh, comm))) return call.report(e);
  if (Error e = call.require(settable_on(errh, ErrhKind::comm, comm))) return call.report(e);
  return _mpi_errhandler_set(comm, errh);
}

// The MPI callback typedefs have different parameter lists; going through void* lets one stored
// type, and one create, serve them all.
errh_fn_t as_errh(void* function) { return reinterpret_cast<errh_fn_t>(function); }

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Errhandler_create, MPI_Handler_function* function, MPI_Errhandler* errh) {
  return create("MPI_Errhandler_create", as_errh((void*)function), ErrhKind::comm, errh);
}

MPI_ENTRY(int, Comm_create_errhandler, MPI_Comm_errhandler_fn* function, MPI_Errhandler* errh) {
  return create("MPI_Comm_create_errhandler", as_errh((void*)function), ErrhKind::comm, errh);
}

MPI_ENTRY(int, File_create_errhandler, MPI_File_errhandler_fn* function, MPI_Errhandler* errh) {
  return create("MPI_File_create_errhandler", as_errh((void*)function), ErrhKind::file, errh);
}

MPI_ENTRY(int, Errhandler_free, MPI_Errhandler* errh) {
  Entry call{"MPI_Errhandler_free"};
  // The pointer has to be checked first, since the next check reads the handle through it.
  if (Error e = call.check(required(errh, Arg::errhandler))) return call.report(e);
  if (Error e = call.require(valid_errhandler(*errh))) return call.report(e);
  _release(handle_kind_t::errhandler, errh);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Errhandler_get, MPI_Comm comm, MPI_Errhandler* errh) {
  return get("MPI_Errhandler_get", comm, errh);
}

MPI_ENTRY(int, Comm_get_errhandler, MPI_Comm comm, MPI_Errhandler* errh) {
  return get("MPI_Comm_get_errhandler", comm, errh);
}

MPI_ENTRY(int, Errhandler_set, MPI_Comm comm, MPI_Errhandler errh) {
  return set("MPI_Errhandler_set", comm, errh);
}

MPI_ENTRY(int, Comm_set_errhandler, MPI_Comm comm, MPI_Errhandler errh) {
  return set("MPI_Comm_set_errhandler", comm, errh);
}

MPI_ENTRY(int, File_get_errhandler, MPI_File file, MPI_Errhandler* errh) {
  Entry call{"MPI_File_get_errhandler"};
  if (Error e = call.require(check_file(file))) return call.report(e);
  if (Error e = call.check(required(errh, Arg::errhandler))) return report_on_file(call, e, file);
  *errh = file == MPI_FILE_NULL ? _mpi_default_fherrhandler
                                : comm_of(file_error_hooks.private_comm(file)).errhandler;
  // Counted for the default handler as well as for an open file's, so the application frees the
  // result in the same way in both cases.
  ++header(handle_kind_t::errhandler, *errh).user;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_set_errhandler, MPI_File file, MPI_Errhandler errh) {
  Entry call{"MPI_File_set_errhandler"};
  // With no open file there is no file handler to tell, so errors here take the ordinary route
  // through call.report. For an open file the same two checks go to report_on_file instead.
  if (file == MPI_FILE_NULL) {
    if (Error e = call.require(valid_errhandler(errh))) return call.report(e);
    if (Error e = call.require(settable_on(errh, ErrhKind::file, MPI_COMM_WORLD_HANDLE)))
      return call.report(e);
    return _mpi_file_set_errhandler(file, errh);
  }
  // A bad file handle is reported through call.report, because report_on_file needs a file whose
  // handler can be run.
  if (Error e = call.require(check_file(file))) return call.report(e);
  if (Error e = call.require(valid_errhandler(errh))) return report_on_file(call, e, file);
  if (Error e = call.require(settable_on(errh, ErrhKind::file, MPI_COMM_WORLD_HANDLE)))
    return report_on_file(call, e, file);
  return _mpi_file_set_errhandler(file, errh);
}

MPI_ENTRY(int, Comm_call_errhandler, MPI_Comm comm, int code) {
  Entry call{"MPI_Comm_call_errhandler"};
  if (Error e = call.require(valid_comm(comm))) return call.report(e);
  if (Error e = call.require(known_error_code(code) ? Error{}
                                                    : error(int(Err::bad_error_code), code, comm)))
    return call.report(e);
  trace_context(comm);
  // The value returned by _do_error is the code itself and is dropped: this call succeeded once
  // the handler has run and come back. Relock is 1 because the routine is still inside the library
  // and needs the global lock again.
  _do_error(comm, code, 0, 1);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, File_call_errhandler, MPI_File file, int code) {
  Entry call{"MPI_File_call_errhandler"};
  if (Error e = call.require(check_file(file))) return call.report(e);
  // The file has already been checked, so a code nobody registered can be raised on it as
  // bad_error_code, with the code as the value. Here the hook's result is returned, unlike below,
  // since this call itself failed.
  if (!known_error_code(code)) {
    const int rc = file_error_hooks.do_fherror(file, int(Err::bad_error_code), code, 0);
    call.sync_lock();
    return rc;
  }
  if (file != MPI_FILE_NULL) trace_context(file_error_hooks.private_comm(file));
  file_error_hooks.do_fherror(file, code, 0, 1);
  return MPI_SUCCESS;
}
