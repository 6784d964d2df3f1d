// What a request record releases when it is destroyed: the references it holds on its datatype
// and communicator, its kept status, and a collective request's schedule.
#include <cstdlib>

#include "mpi/core/handle_table.h"
#include "mpi/core/request_hooks.h"
#include "mpi/core/request_record.h"

namespace mpi {
namespace {

void release_request(int index) {
  req_rec& r = row<req_rec>(index);
  if (r.kind != req_kind::generalized) {
    drop_ref(handle_kind_t::datatype, r.datatype);
    drop_ref(handle_kind_t::comm, r.comm);
  }
  std::free(r.kept_status);
  r.kept_status = nullptr;
  if (r.kind == req_kind::collective && r.ext && request_hooks.release_schedule) {
    request_hooks.release_schedule(index);
    r.ext = nullptr;
  }
}

[[maybe_unused]] const bool registered = [] {
  release_contents[int(handle_kind_t::request)] = release_request;
  return true;
}();

}  // namespace
}  // namespace mpi
