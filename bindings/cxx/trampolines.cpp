// The C++ trampolines, the kind query they build communicator objects with, the setters that mark
// a record as holding C++ functions, and the loading of the core's hooks.
#include "bindings/cxx/trampolines.h"

#include "bindings/record_lock.h"
#include "mpi/coll/operators.h"
#include "mpi/coll/reduction.h"
#include "mpi/comm/attributes.h"
#include "mpi/comm/topology.h"
#include "mpi/core/comm_record.h"
#include "mpi/core/errhandler_record.h"
#include "mpi/core/error_report.h"
#include "mpi/core/global_lock.h"
#include "mpi/core/request_record.h"
#include "mpi/io/client/file_errors.h"
#include "mpi/io/datarep.h"
#include "mpi/pt2pt/generalized.h"
#include "mpi/win/window_state.h"
#include "platform/roq/job_stop.h"

namespace tavo::cxx {
namespace {

using bindings::RecordLock;

enum class CommKind : int { inter = 0, cart = 1, graph = 2, intra = 3 };

// The kind from the record itself: no entry frame and no error report, so that an error of
// MPI_Finalize, or one on a communicator already freed, reaches its handler and nothing else.
CommKind comm_kind(int comm) {
  RecordLock lock;
  const mpi::handle_table_t& comms = mpi::table(mpi::handle_kind_t::comm);
  if (comm < 0 || std::uint32_t(comm) >= comms.used) return CommKind::intra;
  const mpi::comm_rec& c = mpi::comm_of(comm);
  if (c.remote_group >= 0) return CommKind::inter;
  if (c.topo < 0) return CommKind::intra;
  return mpi::topo(c.topo).type == mpi::TopoType::cart ? CommKind::cart : CommKind::graph;
}

// Calls `call` with the communicator object of the class its kind names.
template <class Call>
auto with_typed_comm(int comm, Call call) {
  const MPI::Comm::_Taken taken;
  switch (comm_kind(comm)) {
    case CommKind::inter: {
      MPI::Intercomm object(comm, taken);
      return call(object);
    }
    case CommKind::cart: {
      MPI::Cartcomm object(comm, taken);
      return call(object);
    }
    case CommKind::graph: {
      MPI::Graphcomm object(comm, taken);
      return call(object);
    }
    case CommKind::intra: break;
  }
  MPI::Intracomm object(comm, taken);
  return call(object);
}

void comm_error(mpi::errh_fn_t function, int* comm, int* code, const char* routine, int* has_value,
                std::int64_t* value) {
  auto* handler = MPI::_as<MPI::Comm::Errhandler_fn>(function);
  with_typed_comm(*comm, [&](MPI::Comm& object) {
    handler(object, code, routine, has_value, value);
    return 0;
  });
}

void window_error(mpi::errh_fn_t function, int* win, int* code, const char* routine, int* has_value,
                  std::int64_t* value) {
  MPI::Win object(*win);
  MPI::_as<MPI::Win::Errhandler_fn>(function)(object, code, routine, has_value, value);
}

void reduce(mpi::coll::UserFunction function, void* in, void* inout, int* len, int* datatype) {
  const MPI::Datatype type(*datatype);
  MPI::_as<MPI::Op::User_function>(function)(in, inout, *len, type);
}

// The C++ copy functions take the object, the keyval, the extra state, the value in, the place of
// the value out and a bool flag.
template <class Object>
int copy_with(void (*function)(), const Object& object, int keyval, std::int64_t extra,
              std::int64_t value, std::int64_t* out, int* flag) {
  using Copy = int(const Object&, int, void*, void*, void*, bool&);
  bool copied = false;
  const int rc = MPI::_as<Copy>(function)(object, keyval, reinterpret_cast<void*>(extra),
                                          reinterpret_cast<void*>(value), out, copied);
  *flag = copied ? 1 : 0;
  return rc;
}

template <class Object>
int delete_with(void (*function)(), Object& object, int keyval, std::int64_t value,
                std::int64_t extra) {
  using Delete = int(Object&, int, void*, void*);
  return MPI::_as<Delete>(function)(object, keyval, reinterpret_cast<void*>(value),
                                    reinterpret_cast<void*>(extra));
}

int attribute_copy(void (*function)(), mpi::AttrKind kind, int obj, int keyval, std::int64_t extra,
                   std::int64_t value, std::int64_t* out, int* flag) {
  switch (kind) {
    case mpi::AttrKind::datatype:
      return copy_with(function, MPI::Datatype(obj), keyval, extra, value, out, flag);
    case mpi::AttrKind::window:
      return copy_with(function, MPI::Win(obj), keyval, extra, value, out, flag);
    default:
      return with_typed_comm(obj, [&](const MPI::Comm& object) {
        return copy_with(function, object, keyval, extra, value, out, flag);
      });
  }
}

int attribute_delete(void (*function)(), mpi::AttrKind kind, int obj, int keyval,
                     std::int64_t value, std::int64_t extra) {
  switch (kind) {
    case mpi::AttrKind::datatype: {
      MPI::Datatype object(obj);
      return delete_with(function, object, keyval, value, extra);
    }
    case mpi::AttrKind::window: {
      MPI::Win object(obj);
      return delete_with(function, object, keyval, value, extra);
    }
    default:
      return with_typed_comm(obj, [&](MPI::Comm& object) {
        return delete_with(function, object, keyval, value, extra);
      });
  }
}

// The query function sees a Status object holding a copy of the status, which goes back after.
int request_query(void* function, void* extra_state, MPI_Status* status) {
  MPI::Status object(*status);
  const int rc = MPI::_as<MPI::Grequest::Query_function>(function)(extra_state, object);
  *status = object.status_;
  return rc;
}

int request_free(void* function, void* extra_state) {
  return MPI::_as<MPI::Grequest::Free_function>(function)(extra_state);
}

int request_cancel(void* function, void* extra_state, int complete) {
  return MPI::_as<MPI::Grequest::Cancel_function>(function)(extra_state, complete != 0);
}

// MPI::ERRORS_THROW_EXCEPTIONS stops every task of the job, with the error code as the exit
// status; the core has printed the error's text.
void stop_with_code(int*, int* code, ...) { roq::_mp_stopall(roq::stop_on_error(*code)); }

// Fills the core's hooks when the library is loaded, before any program code runs.
struct Hooks {
  Hooks() {
    mpi::_do_cpp_comm_err = comm_error;
    mpi::win::_do_cpp_win_err = window_error;
    mpi::_do_cpp_file_err = file_error;
    mpi::datarep_cxx_hooks = {datarep_extent, datarep_conversion};
    mpi::coll::cpp_reduce_trampoline = reduce;
    mpi::attr_hooks.cxx_copy = attribute_copy;
    mpi::attr_hooks.cxx_delete = attribute_delete;
    mpi::_do_cpp_req_funcs = {request_query, request_free, request_cancel};
    mpi::_cpp_throw_error = stop_with_code;
  }
};
const Hooks hooks;

}  // namespace

void file_error(ErrhandlerFunction function, int* file, int* code, const char* routine,
                int* has_value, std::int64_t* value) {
  MPI::File object(*file);
  MPI::_as<MPI::File::Errhandler_fn>(function)(object, code, routine, has_value, value);
}

int datarep_extent(void (*function)(), int datatype, std::int64_t* extent, void* extra_state) {
  const MPI::Datatype object(datatype);
  MPI::Aint file_extent = *extent;
  const int rc = MPI::_as<MPI::Datarep_extent_function>(function)(object, file_extent, extra_state);
  *extent = file_extent;
  return rc;
}

int datarep_conversion(void (*function)(), void* userbuf, int datatype, int count, void* filebuf,
                       std::int64_t position, void* extra_state) {
  MPI::Datatype object(datatype);
  return MPI::_as<MPI::Datarep_conversion_function>(function)(userbuf, object, count, filebuf,
                                                              position, extra_state);
}

}  // namespace tavo::cxx

namespace MPI {
namespace {

using tavo::bindings::RecordLock;

}  // namespace

int _get_comm_type(int comm) { return int(tavo::cxx::comm_kind(comm)); }

// The kind is asked of the C interface, so that a handle that names no communicator is reported to
// the world's handler as any call would report it; the object then holds the null communicator.
bool _takes_comm(int comm, int kind) {
  using tavo::cxx::CommKind;
  int running = 0;
  MPI_Initialized(&running);
  if (!running || comm == MPI_COMM_NULL) return true;
  if (kind == int(CommKind::inter) || kind == int(CommKind::intra)) {
    int inter = 0;
    if (MPI_Comm_test_inter(comm, &inter) != MPI_SUCCESS) return false;
    // An Intracomm object also takes the communicators that carry a topology.
    return (inter != 0) == (kind == int(CommKind::inter));
  }
  int topology = MPI_UNDEFINED;
  if (MPI_Topo_test(comm, &topology) != MPI_SUCCESS) return false;
  return topology == (kind == int(CommKind::cart) ? MPI_CART : MPI_GRAPH);
}

// The setters run right after the creating call succeeded, with the handle it returned; they check
// nothing.
void Grequest::_set_cpp_req_lang_flag(int* request) {
  RecordLock lock;
  mpi::row<mpi::req_rec>(*request).lang = mpi::GrLanguage::cxx;
}

namespace {
void mark_keyval(int keyval) {
  RecordLock lock;
  mpi::keyval(keyval).language = mpi::Language::cxx;
}
void mark_errhandler(int errhandler) {
  RecordLock lock;
  mpi::row<mpi::errh_rec>(errhandler).language = mpi::Language::cxx;
}
}  // namespace

void Comm::_set_cpp_key_lang_flag(int keyval) { mark_keyval(keyval); }
void Datatype::_set_cpp_key_lang_flag(int keyval) { mark_keyval(keyval); }
void Win::_set_cpp_key_lang_flag(int keyval) { mark_keyval(keyval); }

void Comm::_set_cpp_err_lang_flag(int errhandler) { mark_errhandler(errhandler); }
void File::_set_cpp_err_lang_flag(int errhandler) { mark_errhandler(errhandler); }
void Win::_set_cpp_err_lang_flag(int errhandler) { mark_errhandler(errhandler); }

void Op::_set_cpp_op_lang_flag(int op) {
  RecordLock lock;
  mpi::row<mpi::op_rec>(op).language = 0;
}

void _set_cpp_datarep_lang_flag(const char* name) {
  RecordLock lock;
  const int datarep = mpi::find_datarep(name);
  if (datarep >= 0) mpi::datarep_of(datarep).language = 0;
}

}  // namespace MPI
