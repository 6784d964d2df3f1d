// The window calls that move no data: the group query, the name, window keyvals and attributes,
// and window error handlers. Attributes and the error handler live on the window's private
// communicator; none of these calls takes the window mutex.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpi/comm/attributes.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/errhandlers.h"
#include "mpi/core/memory.h"
#include "mpi/core/object_name.h"
#include "mpi/core/trace_hook.h"
#include "mpi/core/user_errors.h"
#include "mpi/win/window_state.h"

using namespace mpi;
using namespace mpi::win;

namespace {

constexpr auto keyval_kind = handle_kind_t::keyval;
constexpr auto errh_kind = handle_kind_t::errhandler;

// The keyval tests of the attribute calls: 137 no keyval, 124 a predefined one (where it cannot
// be changed), 259 one of another kind of object; on communicator 0.
Error keyval_checks(int k, bool predefined_ok) {
  if (!valid_handle(keyval_kind, k)) return comm_error(Err::bad_keyval, k);
  if (!predefined_ok && predefined(keyval_kind, k)) return comm_error(Err::predefined_keyval, k);
  const AttrKind kind = keyval(k).object_kind;
  if (kind != AttrKind::predefined && kind != AttrKind::window)
    return comm_error(Err::keyval_wrong_kind, k);
  return {};
}

// The window checks of every call: 425 on communicator 0 for a handle that names no window.
int private_comm(Entry& call, int w, Error& e) {
  e = call.require(check_window(w));
  if (e) return -1;
  trace_context(window(w).comm);
  return window(w).comm;
}

// A check that failed on a window that exists is the window's error: its handler, which the
// private communicator holds, receives the window and not that communicator.
Error on_window(Error e, int win) {
  if (e) e = win_error(Err(e.code), win, e.value);
  return e;
}

int report_window(Entry& call, const Error& e) {
  if (e.reported || e.kind != handle_kind_t::window) return call.report(e);
  _do_win_error(e.on, e.code, e.value, 0);
  call.sync_lock();
  return e.code;
}

}  // namespace

MPI_ENTRY(int, Win_get_group, MPI_Win win, MPI_Group* group) {
  Entry call{"MPI_Win_get_group"};
  Error e;
  const int c = private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.check(required(group, Arg::group, win, handle_kind_t::window)))
    return report_window(call, k);
  *group = comm_of(c).group;
  ++header(handle_kind_t::group, *group).user;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_set_name, MPI_Win win, MPI_CONST char* win_name) {
  Entry call{"MPI_Win_set_name"};
  Error e;
  private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.check(required(win_name, Arg::win_name, win, handle_kind_t::window)))
    return report_window(call, k);
  set_object_name(&window(win).name, win_name);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_get_name, MPI_Win win, char* win_name, int* resultlen) {
  Entry call{"MPI_Win_get_name"};
  Error e;
  private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.check(required(win_name, Arg::win_name, win, handle_kind_t::window)))
    return report_window(call, k);
  if (Error k = call.check(required(resultlen, Arg::resultlen, win, handle_kind_t::window)))
    return report_window(call, k);
  const char* stored = window(win).name ? window(win).name : "";
  std::strcpy(win_name, stored);
  *resultlen = int(std::strlen(stored));
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_create_keyval, MPI_Win_copy_attr_function* copy_fn,
          MPI_Win_delete_attr_function* delete_fn, int* win_keyval, void* extra_state) {
  Entry call{"MPI_Win_create_keyval"};
  if (Error e = call.require({})) return call.report(e);
  if (Error e = call.check(required(win_keyval, Arg::win_keyval))) return call.report(e);
  _make_key(reinterpret_cast<void (*)()>(copy_fn), reinterpret_cast<void (*)()>(delete_fn),
            win_keyval, std::int64_t(reinterpret_cast<std::intptr_t>(extra_state)),
            AttrKind::window, 1);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_free_keyval, int* win_keyval) {
  Entry call{"MPI_Win_free_keyval"};
  if (Error e = call.check(required(win_keyval, Arg::win_keyval))) return call.report(e);
  if (Error e = call.require(keyval_checks(*win_keyval, false))) return call.report(e);
  _release(keyval_kind, win_keyval);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_set_attr, MPI_Win win, int win_keyval, void* attribute_val) {
  Entry call{"MPI_Win_set_attr"};
  Error e;
  private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.require(on_window(keyval_checks(win_keyval, false), win)))
    return report_window(call, k);
  return _mpi_attr_put(win, win_keyval,
                       std::int64_t(reinterpret_cast<std::intptr_t>(attribute_val)),
                       AttrKind::window);
}

MPI_ENTRY(int, Win_get_attr, MPI_Win win, int win_keyval, void* attribute_val, int* flag) {
  Entry call{"MPI_Win_get_attr"};
  Error e;
  private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.require(on_window(keyval_checks(win_keyval, true), win)))
    return report_window(call, k);
  if (Error k = call.check(required(attribute_val, Arg::attribute_val, win, handle_kind_t::window)))
    return report_window(call, k);
  if (Error k = call.check(required(flag, Arg::flag, win, handle_kind_t::window)))
    return report_window(call, k);
  std::int64_t value = 0;
  *flag = attr_get(win, win_keyval, AttrKind::window, &value);
  if (*flag) std::memcpy(attribute_val, &value, sizeof value);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_delete_attr, MPI_Win win, int win_keyval) {
  Entry call{"MPI_Win_delete_attr"};
  Error e;
  private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.require(on_window(keyval_checks(win_keyval, false), win)))
    return report_window(call, k);
  std::int64_t value;
  if (!attr_get(win, win_keyval, AttrKind::window, &value)) return MPI_SUCCESS;
  return delete_callback(win, win_keyval, AttrKind::window, 0);
}

MPI_ENTRY(int, Win_create_errhandler, MPI_Win_errhandler_fn* function, MPI_Errhandler* errhandler) {
  Entry call{"MPI_Win_create_errhandler"};
  if (Error e = call.require(function ? Error{} : comm_error(Err::null_function)))
    return call.report(e);
  if (Error e = call.check(required(errhandler, Arg::errhandler))) return call.report(e);
  _make_err(reinterpret_cast<errh_fn_t>(reinterpret_cast<void*>(function)), ErrhKind::window,
            errhandler, 1);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_set_errhandler, MPI_Win win, MPI_Errhandler errhandler) {
  Entry call{"MPI_Win_set_errhandler"};
  Error e;
  const int c = private_comm(call, win, e);
  if (e) return call.report(e);
  if (!valid_handle(errh_kind, errhandler))
    return report_window(call, win_error(Err::bad_errhandler, win, errhandler));
  const ErrhKind kind = row<errh_rec>(errhandler).errh_kind;
  if (kind != ErrhKind::any && kind != ErrhKind::window)
    return report_window(call, win_error(Err::errhandler_wrong_kind, win, errhandler));
  comm_rec& r = comm_of(c);
  take_ref(errh_kind, errhandler);
  const int old = r.errhandler;
  r.errhandler = errhandler;
  drop_ref(errh_kind, old);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_get_errhandler, MPI_Win win, MPI_Errhandler* errhandler) {
  Entry call{"MPI_Win_get_errhandler"};
  Error e;
  const int c = private_comm(call, win, e);
  if (e) return call.report(e);
  if (Error k = call.check(required(errhandler, Arg::errhandler, win, handle_kind_t::window)))
    return report_window(call, k);
  *errhandler = comm_of(c).errhandler;
  ++header(errh_kind, *errhandler).user;
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Win_call_errhandler, MPI_Win win, int errorcode) {
  Entry call{"MPI_Win_call_errhandler"};
  Error e;
  private_comm(call, win, e);
  if (e) return call.report(e);
  if (!known_error_code(errorcode)) {
    _do_win_error(win, int(Err::bad_error_code), errorcode, 0);
    call.sync_lock();
    return int(Err::bad_error_code);
  }
  _do_win_error(win, errorcode, 0, 1);
  return MPI_SUCCESS;
}
