// The error class and string calls, and the application's own classes, codes and strings.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpi.h"
#include "mpi/core/argument_checks.h"
#include "mpi/core/entry.h"
#include "mpi/core/entry_point.h"
#include "mpi/core/error_report.h"
#include "mpi/core/error_table.h"
#include "mpi/core/memory.h"
#include "mpi/core/user_errors.h"
#include "platform/roq/job_stop.h"
#include "platform/roq/messages.h"

namespace mpi {

namespace {

// Catalog messages are numbered from 1, so code 0 has no message of its own number and borrows
// this one.
constexpr int success_message = 100;
// Bounds the result too: at most 127 characters and the terminating NUL are written to the
// caller's string.
constexpr std::size_t rendered_bytes = 128;

// Renders the catalog text of a library code and keeps what comes before its first two blanks:
// the reason, without the details.
int library_error_string(int code, char* string) {
  char rendered[rendered_bytes] = {};
  // The lock is held from opening the catalog to closing it, so that the redirection, the
  // rendering and the restoring run as one unit against other users of the message lock.
  roq::LockMsg();
  const int catalog = roq::initMessage_noX("qarvo.cat", 1, mpi_names());
  // The earlier destination is kept and put back before the catalog is closed; otherwise this
  // thread's later messages would still go to the local buffer, which is gone after the return.
  const roq::Destination before =
      roq::setMessageDestination_noX(roq::Destination::buffer, roq::DestinationScope::thread);
  roq::setMessageBuffer(rendered, sizeof rendered);
  const int produced =
      roq::_sayMessage_noX(roq::Severity::error, catalog, code == 0 ? success_message : code);
  roq::setMessageDestination_noX(before, roq::DestinationScope::thread);
  roq::closeMessage_noX(catalog);
  roq::UnlockMsg();

  // Leaves out the newline that ends a rendered text and keeps the count inside the buffer. 41
  // produced gives 40, 0 produced gives -1 and is raised to 0 for an empty string, and 300 is cut
  // to 127.
  const int available = std::max(0, std::min(produced - 1, int(rendered_bytes) - 1));
  int length = 0;
  // A text "abc  def" yields "abc" and length 3, while single blanks are kept. Looking one
  // character ahead stays in bounds, as length is at most 126 here and the buffer has 128 bytes.
  while (length < available && !(rendered[length] == ' ' && rendered[length + 1] == ' ')) {
    string[length] = rendered[length];
    ++length;
  }
  string[length] = '\0';
  return length;
}

}  // namespace

}  // namespace mpi

using namespace mpi;

MPI_ENTRY(int, Error_class, int code, int* error_class) {
  Entry call{"MPI_Error_class"};
  if (Error e = call.check(required(error_class, Arg::errorclass))) return call.report(e);
  *error_class = _mpi_error_class(code);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Error_string, int code, char* string, int* length) {
  Entry call{"MPI_Error_string"};
  if (Error e =
          call.require(known_error_code(code) ? Error{} : error(int(Err::bad_error_code), code)))
    return call.report(e);
  if (Error e = call.check(required(string, Arg::string))) return call.report(e);
  if (Error e = call.check(required(length, Arg::resultlen))) return call.report(e);
  // Codes up to last_library_code have their text in the catalog; those above it were added by the
  // application and keep theirs in a node.
  if (code <= last_library_code) {
    *length = library_error_string(code, string);
    return MPI_SUCCESS;
  }
  // A string may hold 128 characters, one more than the caller's buffer has room for beside the
  // terminating NUL: it is cut there.
  const uerror_t* node = find_user_code(code);
  // A registered code that was never given a text is no error: it yields an empty string and
  // length 0.
  if (node && node->text) {
    const std::size_t n = std::min(std::strlen(node->text), std::size_t(MPI_MAX_ERROR_STRING - 1));
    std::memcpy(string, node->text, n);
    string[n] = '\0';
    *length = int(n);
  } else {
    string[0] = '\0';
    *length = 0;
  }
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Add_error_class, int* error_class) {
  Entry call{"MPI_Add_error_class"};
  if (Error e = call.check(required(error_class, Arg::errorclass))) return call.report(e);
  add_user_class(error_class);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Add_error_code, int error_class, int* code) {
  Entry call{"MPI_Add_error_code"};
  // A new code may hang on a class the application added or on a library class from buffer to
  // keyval. MPI_SUCCESS lies below that range, and library codes between keyval and
  // last_library_code are not classes, so both are refused.
  const bool usable = error_class > last_library_code ? is_user_class(error_class)
                                                      : error_class >= int(ErrClass::buffer) &&
                                                            error_class <= int(ErrClass::keyval);
  if (Error e = call.require(usable ? Error{} : error(int(Err::bad_error_class), error_class)))
    return call.report(e);
  if (Error e = call.check(required(code, Arg::errorcode))) return call.report(e);
  add_user_code(error_class, code);
  return MPI_SUCCESS;
}

MPI_ENTRY(int, Add_error_string, int code, const char* string) {
  Entry call{"MPI_Add_error_string"};
  if (Error e = call.require(code <= last_library_code ? error(int(Err::error_code_predefined))
                                                       : Error{}))
    return call.report(e);
  if (Error e = call.check(required(string, Arg::string))) return call.report(e);
  // The limit does not count the NUL, so a string of exactly max_user_error_string characters is
  // accepted.
  if (Error e = call.require(std::strlen(string) > max_user_error_string
                                 ? error(int(Err::error_string_too_long))
                                 : Error{}))
    return call.report(e);
  uerror_t* node = find_user_code(code);
  if (Error e = call.require(node ? Error{} : error(int(Err::error_code_unregistered))))
    return call.report(e);
  const std::size_t bytes = std::strlen(string) + 1;
  // The old block is reused when the new text is no longer than the present one: after 10
  // characters, 4 fit in place, but 20 need a new block. Room is judged by the present text, not
  // by the block's size, so going from 4 back to 8 allocates again. For a first text the free
  // receives null and does nothing.
  if (!node->text || std::strlen(node->text) + 1 < bytes) {
    std::free(node->text);
    node->text = static_cast<char*>(_mem_alloc(bytes));
  }
  std::memcpy(node->text, string, bytes);
  return MPI_SUCCESS;
}
