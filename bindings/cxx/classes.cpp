// The out-of-line methods of the C++ classes. Each class's destructor is defined here, so the
// class tables are made once, in the library. The methods here are those that copy arrays between
// objects and handles, or booleans and ints.
#include <cstring>

#include "bindings/temporary_array.h"
#include "mpi.h"

// The class tables name the file routines, which a build without the file room lacks; a program
// can only reach one that exists.
#pragma weak MPI_File_open
#pragma weak MPI_File_delete
#pragma weak MPI_File_close
#pragma weak MPI_File_get_amode
#pragma weak MPI_File_get_atomicity
#pragma weak MPI_File_get_byte_offset
#pragma weak MPI_File_get_group
#pragma weak MPI_File_get_info
#pragma weak MPI_File_get_position
#pragma weak MPI_File_get_position_shared
#pragma weak MPI_File_get_size
#pragma weak MPI_File_get_type_extent
#pragma weak MPI_File_get_view
#pragma weak MPI_File_iread
#pragma weak MPI_File_iread_at
#pragma weak MPI_File_iread_shared
#pragma weak MPI_File_iwrite
#pragma weak MPI_File_iwrite_at
#pragma weak MPI_File_iwrite_shared
#pragma weak MPI_File_preallocate
#pragma weak MPI_File_read
#pragma weak MPI_File_read_all
#pragma weak MPI_File_read_all_begin
#pragma weak MPI_File_read_all_end
#pragma weak MPI_File_read_at
#pragma weak MPI_File_read_at_all
#pragma weak MPI_File_read_at_all_begin
#pragma weak MPI_File_read_at_all_end
#pragma weak MPI_File_read_ordered
#pragma weak MPI_File_read_ordered_begin
#pragma weak MPI_File_read_ordered_end
#pragma weak MPI_File_read_shared
#pragma weak MPI_File_seek
#pragma weak MPI_File_seek_shared
#pragma weak MPI_File_set_atomicity
#pragma weak MPI_File_set_info
#pragma weak MPI_File_set_size
#pragma weak MPI_File_set_view
#pragma weak MPI_File_sync
#pragma weak MPI_File_write
#pragma weak MPI_File_write_all
#pragma weak MPI_File_write_all_begin
#pragma weak MPI_File_write_all_end
#pragma weak MPI_File_write_at
#pragma weak MPI_File_write_at_all
#pragma weak MPI_File_write_at_all_begin
#pragma weak MPI_File_write_at_all_end
#pragma weak MPI_File_write_ordered
#pragma weak MPI_File_write_ordered_begin
#pragma weak MPI_File_write_ordered_end
#pragma weak MPI_File_write_shared

namespace MPI {
namespace {

using tavo::bindings::TemporaryArray;

// Each object converts to its integer handle. The length comes from the temporary array, so with a
// count of zero the objects are not touched.
template <class Object>
void copy_handles(TemporaryArray<int>& handles, const Object objects[]) {
  for (std::size_t i = 0; i < handles.size(); ++i) handles[i] = objects[i];
}

// The way back: each object takes over the handle at its index, so the array must hold at least as
// many objects as there are handles.
template <class Object>
void store_handles(TemporaryArray<int>& handles, Object objects[]) {
  for (std::size_t i = 0; i < handles.size(); ++i) objects[i] = handles[i];
}

// The C interface wants ints, and a bool array cannot be passed in their place because its
// elements have another size.
void copy_flags(TemporaryArray<int>& ints, const bool flags[]) {
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = flags[i] ? 1 : 0;
}

// Requests go to C as an array of handles, and the handles C updated come back to the objects.
class RequestHandles {
 public:
  RequestHandles(Request requests[], int count) : requests_(requests), handles_(count) {
    copy_handles(handles_, requests);
  }
  // Writes back when the calling method returns, after its result has been computed. A request
  // that completed thus reaches the caller's object as MPI_REQUEST_NULL, with no extra step in
  // each method.
  ~RequestHandles() { store_handles(handles_, requests_); }
  // A copy would write the handles back a second time, possibly with old values.
  RequestHandles(const RequestHandles&) = delete;
  RequestHandles& operator=(const RequestHandles&) = delete;
  MPI_Request* data() { return handles_.data(); }

 private:
  Request* requests_;
  TemporaryArray<MPI_Request> handles_;
};

// The statuses of a request array, copied into the Status objects afterwards.
class StatusArray {
 public:
  // Output only: nothing is read from the caller's statuses here, and the destructor overwrites
  // all count of them.
  StatusArray(Status statuses[], int count) : statuses_(statuses), c_(count) {}
  ~StatusArray() {
    for (std::size_t i = 0; i < c_.size(); ++i) statuses_[i].status_ = c_[i];
  }
  StatusArray(const StatusArray&) = delete;
  StatusArray& operator=(const StatusArray&) = delete;
  MPI_Status* data() { return c_.data(); }

 private:
  Status* statuses_;
  TemporaryArray<MPI_Status> c_;
};

}  // namespace

Exception::~Exception() {}
// The qualified name is needed: inside the class the plain name would find this member instead of
// the namespace's function.
int Exception::Get_error_class() const { return MPI::Get_error_class(code_); }
const char* Exception::Get_error_string() const {
  int length = 0;
  // Emptied first, so a call that writes no text yields an empty string. The returned pointer
  // refers to text_, which the next call writes again.
  text_[0] = '\0';
  MPI_Error_string(code_, text_, &length);
  return text_;
}

// The bodies are empty on purpose of ownership: an object that goes out of scope does not free its
// MPI handle, so several objects can name the same one.
Errhandler::~Errhandler() {}
Group::~Group() {}
Info::~Info() {}
Datatype::~Datatype() {}
Op::~Op() {}
Status::~Status() {}
Request::~Request() {}
Prequest::~Prequest() {}
Grequest::~Grequest() {}
Comm::~Comm() {}
Intracomm::~Intracomm() {}
Cartcomm::~Cartcomm() {}
Graphcomm::~Graphcomm() {}
Intercomm::~Intercomm() {}
Win::~Win() {}
File::~File() {}

// Datatypes

int Datatype::Get_contents(int max_integers, int max_addresses, int max_datatypes, int integers[],
                           Aint addresses[], Datatype datatypes[]) const {
  // The handles C does not write keep the caller's values.
  TemporaryArray<MPI_Datatype> handles(max_datatypes);
  // With room for 5 datatypes and a type that has 3, entries 3 and 4 make the round trip
  // unchanged.
  copy_handles(handles, datatypes);
  const int result = MPI_Type_get_contents(handle_, max_integers, max_addresses, max_datatypes,
                                           integers, addresses, handles.data());
  store_handles(handles, datatypes);
  return result;
}

Datatype Datatype::Create_struct(int count, const int blocklengths[], const Aint displacements[],
                                 const Datatype types[]) {
  // The object array is turned into plain handles for the length of the call. _made_by supplies
  // the last argument of the C function, the place for the new handle, and returns it as a
  // Datatype.
  TemporaryArray<MPI_Datatype> handles(count);
  copy_handles(handles, types);
  return _made_by<Datatype>(MPI_Type_create_struct, count, _in(blocklengths), _in(displacements),
                            handles.data());
}

// The attribute functions of the three families: null copy, duplicate, null delete.

int Comm::NULL_COPY_FN(const Comm&, int, void*, void*, void*, bool& flag) {
  // A false flag tells the duplication to leave this attribute out of the new communicator.
  flag = false;
  return MPI_SUCCESS;
}
int Comm::DUP_FN(const Comm&, int, void*, void* in, void* out, bool& flag) {
  // The attribute value is the pointer in itself, and out is the address of the place for it. So
  // the bytes of the pointer are copied, not what it points to: both communicators then refer to
  // the same data.
  std::memcpy(out, &in, sizeof in);
  flag = true;
  return MPI_SUCCESS;
}
// Success lets the deletion go on; an error code here would make the call that deletes the
// attribute fail.
int Comm::NULL_DELETE_FN(Comm&, int, void*, void*) { return MPI_SUCCESS; }

// The datatype family follows the same rules; it has its own functions because the object
// parameter has another type.
int Datatype::NULL_COPY_FN(const Datatype&, int, void*, void*, void*, bool& flag) {
  flag = false;
  return MPI_SUCCESS;
}
int Datatype::DUP_FN(const Datatype&, int, void*, void* in, void* out, bool& flag) {
  std::memcpy(out, &in, sizeof in);
  flag = true;
  return MPI_SUCCESS;
}
int Datatype::NULL_DELETE_FN(Datatype&, int, void*, void*) { return MPI_SUCCESS; }

int Win::NULL_COPY_FN(const Win&, int, void*, void*, void*, bool& flag) {
  flag = false;
  return MPI_SUCCESS;
}
// As in the other families, the window's value is copied as a pointer, so what it points to is
// shared.
int Win::DUP_FN(const Win&, int, void*, void* in, void* out, bool& flag) {
  std::memcpy(out, &in, sizeof in);
  flag = true;
  return MPI_SUCCESS;
}
int Win::NULL_DELETE_FN(Win&, int, void*, void*) { return MPI_SUCCESS; }

// Requests

int Request::Waitany(int count, Request requests[], Status& status) {
  RequestHandles handles(requests, count);
  // Stays undefined if the call fails before it sets an index; MPI gives the same value when no
  // request in the array is active.
  int index = MPI_UNDEFINED;
  MPI_Waitany(count, handles.data(), &index, &status.status_);
  return index;
}
int Request::Waitany(int count, Request requests[]) {
  RequestHandles handles(requests, count);
  int index = MPI_UNDEFINED;
  MPI_Waitany(count, handles.data(), &index, MPI_STATUS_IGNORE);
  return index;
}
bool Request::Testany(int count, Request requests[], int& index, Status& status) {
  RequestHandles handles(requests, count);
  // Starts as zero, so a failed call reads as not completed.
  int flag = 0;
  MPI_Testany(count, handles.data(), &index, &flag, &status.status_);
  return flag != 0;
}
bool Request::Testany(int count, Request requests[], int& index) {
  RequestHandles handles(requests, count);
  int flag = 0;
  MPI_Testany(count, handles.data(), &index, &flag, MPI_STATUS_IGNORE);
  return flag != 0;
}
int Request::Waitall(int count, Request requests[], Status statuses[]) {
  RequestHandles handles(requests, count);
  // The two helpers are destroyed in reverse order after the return value is computed: first the
  // statuses are copied out, then the handles. They write to different arrays, so neither disturbs
  // the other.
  StatusArray c(statuses, count);
  return MPI_Waitall(count, handles.data(), c.data());
}
int Request::Waitall(int count, Request requests[]) {
  RequestHandles handles(requests, count);
  // The error code is passed on, unlike in the methods that return an index, a count or a flag.
  return MPI_Waitall(count, handles.data(), MPI_STATUSES_IGNORE);
}
bool Request::Testall(int count, Request requests[], Status statuses[]) {
  RequestHandles handles(requests, count);
  StatusArray c(statuses, count);
  int flag = 0;
  MPI_Testall(count, handles.data(), &flag, c.data());
  return flag != 0;
}
bool Request::Testall(int count, Request requests[]) {
  RequestHandles handles(requests, count);
  int flag = 0;
  MPI_Testall(count, handles.data(), &flag, MPI_STATUSES_IGNORE);
  return flag != 0;
}
int Request::Waitsome(int incount, Request requests[], int indices[], Status statuses[]) {
  RequestHandles handles(requests, incount);
  StatusArray c(statuses, incount);
  // The value that remains if the call fails, and also MPI's answer when no request is active.
  int outcount = MPI_UNDEFINED;
  // Indices and statuses are filled from the front. If requests 1 and 3 of 4 complete, in that
  // order, outcount is 2, indices begins with 1, 3 and statuses[0] belongs to request 1.
  MPI_Waitsome(incount, handles.data(), &outcount, indices, c.data());
  return outcount;
}
int Request::Waitsome(int incount, Request requests[], int indices[]) {
  RequestHandles handles(requests, incount);
  int outcount = MPI_UNDEFINED;
  MPI_Waitsome(incount, handles.data(), &outcount, indices, MPI_STATUSES_IGNORE);
  return outcount;
}
int Request::Testsome(int incount, Request requests[], int indices[], Status statuses[]) {
  RequestHandles handles(requests, incount);
  StatusArray c(statuses, incount);
  int outcount = MPI_UNDEFINED;
  // Does not wait: with active requests but none completed, outcount is 0.
  MPI_Testsome(incount, handles.data(), &outcount, indices, c.data());
  return outcount;
}
int Request::Testsome(int incount, Request requests[], int indices[]) {
  RequestHandles handles(requests, incount);
  int outcount = MPI_UNDEFINED;
  MPI_Testsome(incount, handles.data(), &outcount, indices, MPI_STATUSES_IGNORE);
  return outcount;
}

int Prequest::Startall(int count, Prequest requests[]) {
  // RequestHandles is not used here because it steps through an array of Request; the elements of
  // this one are Prequest, and the templates keep the right element type.
  TemporaryArray<MPI_Request> handles(count);
  copy_handles(handles, requests);
  const int result = MPI_Startall(count, handles.data());
  store_handles(handles, requests);
  return result;
}

// Communicators. Clone hands the caller a heap object of the object's own class.

Intracomm& Intracomm::Clone() const {
  // If the duplication fails, the new object holds the null communicator. The caller must both
  // free the communicator and delete the object, since the destructor does not do the former.
  MPI_Comm copy = MPI_COMM_NULL;
  MPI_Comm_dup(handle_, &copy);
  return *new Intracomm(copy);
}
Cartcomm& Cartcomm::Clone() const {
  MPI_Comm copy = MPI_COMM_NULL;
  // MPI_Comm_dup carries the topology over, so the copy is again a Cartesian communicator and fits
  // the class.
  MPI_Comm_dup(handle_, &copy);
  return *new Cartcomm(copy);
}
Graphcomm& Graphcomm::Clone() const {
  MPI_Comm copy = MPI_COMM_NULL;
  MPI_Comm_dup(handle_, &copy);
  return *new Graphcomm(copy);
}
Intercomm& Intercomm::Clone() const {
  MPI_Comm copy = MPI_COMM_NULL;
  MPI_Comm_dup(handle_, &copy);
  return *new Intercomm(copy);
}

int Comm::Alltoallw(const void* sendbuf, const int sendcounts[], const int sdispls[],
                    const Datatype sendtypes[], void* recvbuf, const int recvcounts[],
                    const int rdispls[], const Datatype recvtypes[]) const {
  int tasks = 0;
  // Type 0 is an intercommunicator, where data goes to the remote group, so the type arrays have
  // one entry per remote task. With 3 local and 5 remote tasks, 5 entries are read from each; the
  // local size would cut them short.
  if (_get_comm_type(handle_) == 0) {
    MPI_Comm_remote_size(handle_, &tasks);
  } else {
    MPI_Comm_size(handle_, &tasks);
  }
  TemporaryArray<MPI_Datatype> send(tasks), recv(tasks);
  // The type arrays are input only, so nothing is stored back after the call.
  copy_handles(send, sendtypes);
  copy_handles(recv, recvtypes);
  return MPI_Alltoallw(_in(sendbuf), _in(sendcounts), _in(sdispls), send.data(), recvbuf,
                       _in(recvcounts), _in(rdispls), recv.data(), handle_);
}

Cartcomm Intracomm::Create_cart(int ndims, const int dims[], const bool periods[],
                                bool reorder) const {
  TemporaryArray<int> wraps(ndims);
  copy_flags(wraps, periods);
  // Tasks that do not fit into the grid get a Cartcomm holding the null communicator.
  return _made_by<Cartcomm>(MPI_Cart_create, handle_, ndims, _in(dims), wraps.data(),
                            reorder ? 1 : 0);
}

Graphcomm Intracomm::Create_graph(int nnodes, const int index[], const int edges[],
                                  bool reorder) const {
  // Index and edges are int arrays already, so only reorder needs converting.
  return _made_by<Graphcomm>(MPI_Graph_create, handle_, nnodes, _in(index), _in(edges),
                             reorder ? 1 : 0);
}

int Cartcomm::Get_topo(int maxdims, int dims[], bool periods[], int coords[]) const {
  // The flags C does not write keep the caller's values.
  TemporaryArray<int> wraps(maxdims);
  copy_flags(wraps, periods);
  const int result = MPI_Cart_get(handle_, maxdims, dims, wraps.data(), coords);
  // Nonzero counts as true. For a grid of 2 dimensions and maxdims of 3, the third flag comes back
  // as the caller had it.
  for (std::size_t i = 0; i < wraps.size(); ++i) periods[i] = wraps[i] != 0;
  return result;
}

Cartcomm Cartcomm::Sub(const bool remain_dims[]) const {
  int ndims = 0;
  // The caller passes no length, so the communicator is asked how many flags to read. If that
  // fails, ndims stays 0 and none are read.
  MPI_Cartdim_get(handle_, &ndims);
  TemporaryArray<int> remain(ndims);
  copy_flags(remain, remain_dims);
  // Each call yields the subgrid this task lies in: a 2 by 3 grid with flags false, true splits
  // into two rows of 3 tasks.
  return _made_by<Cartcomm>(MPI_Cart_sub, handle_, remain.data());
}

int Cartcomm::Map(int ndims, const int dims[], const bool periods[]) const {
  TemporaryArray<int> wraps(ndims);
  copy_flags(wraps, periods);
  // Returned unchanged if the call fails; MPI also gives it to a task that has no place in the
  // grid.
  int rank = MPI_UNDEFINED;
  MPI_Cart_map(handle_, ndims, _in(dims), wraps.data(), &rank);
  return rank;
}

}  // namespace MPI
