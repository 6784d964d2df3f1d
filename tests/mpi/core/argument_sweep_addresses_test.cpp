// Null addresses where a routine needs an object: an output argument, a status where
// MPI_STATUS_IGNORE is the way to go without one, an array read or filled for a count above 0, a
// key or a name. Under MPI_ERRORS_RETURN each is refused with an error of class MPI_ERR_ARG whose
// message names the argument and the routine (printed from the develop level up), through the
// handler of the call's communicator, file or window, and the job goes on. What the standard lets
// be null, or never reads for a count of 0, stays good.
#include <string>
#include <vector>

#include "tests/mpi/core/argument_sweep.h"

namespace argument_sweep {
namespace {

// One refused call and the two names its report must carry. The call is a plain function pointer,
// so the lambdas in the tables can capture nothing: whatever a row needs comes from the shared
// objects, from the variables at file scope below or from locals inside the lambda.
struct NullRow {
  // Spelled exactly as the library prints it, because refuse_nulls searches the message for this
  // text.
  const char* routine;
  const char* argument;  // the argument given as null
  // Returns the code of the call under test, even where the lambda makes other calls around it.
  int (*call)();
};

// Reduces an error code to its class, since a routine may return a more specific code than the
// bare class. The class starts as MPI_SUCCESS, so if the lookup fails and writes nothing, the
// comparison with MPI_ERR_ARG fails instead of reading an unset variable.
int class_of(int code) {
  int c = MPI_SUCCESS;
  MPI_Error_class(code, &c);
  return c;
}

// Fetches the text of a code. The buffer starts as zeros and has the full size the standard asks
// for, so the conversion to a string ends at a terminator and the reported length is not needed.
std::string reason_of(int code) {
  char text[MPI_MAX_ERROR_STRING] = {};
  int length = 0;
  MPI_Error_string(code, text, &length);
  return text;
}

// Runs the rows one after another and checks three things: the class of the returned code, its
// error string and, where reports are printed, the message on stderr. The checks are EXPECTs, so a
// failed row does not end the loop. That matters for the collective tables: a task that left early
// would no longer make the same calls as the others.
void refuse_nulls(const std::vector<NullRow>& rows) {
  const bool printed = at_develop_level();  // errors-return prints only at the develop level
  for (const NullRow& row : rows) {
    // The rows share the same EXPECT lines, so the trace is what tells which routine and argument
    // a failure belongs to.
    SCOPED_TRACE(std::string(row.routine) + " with a null " + row.argument);
    // GoogleTest allows one stderr capture at a time, so a capture started here must be fetched
    // before the next row starts its own. Without a printed report there is nothing to capture.
    if (printed) testing::internal::CaptureStderr();
    // The code is kept and the capture closed before anything is checked, so the captured text
    // holds the output of the call alone and not that of a failed expectation.
    const int rc = row.call();
    const std::string message = printed ? testing::internal::GetCapturedStderr() : "";
    EXPECT_EQ(class_of(rc), MPI_ERR_ARG) << "gave " << rc;
    // Checked at every level, also where nothing is printed: the code itself must lead to this
    // text. It tells a refused null from other errors of class MPI_ERR_ARG.
    EXPECT_EQ(reason_of(rc), "Null address");
    if (printed) {
      // The word after the name pins the whole argument. For the row of MPI_Recv and status the
      // message must contain "the argument status is".
      EXPECT_THAT(message, testing::HasSubstr(std::string("the argument ") + row.argument + " is"));
      // The comma closes the routine's name: "in MPI_Sendrecv," does not match a report that came
      // from MPI_Sendrecv_replace.
      EXPECT_THAT(message, testing::HasSubstr(std::string("in ") + row.routine + ","));
    }
  }
}

// Good values for the arguments a row does not test. They are at file scope because a lambda
// without captures can still name them. Completing a null request returns at once, so the wait and
// test rows have nothing outstanding to wait for.
MPI_Request null_request = MPI_REQUEST_NULL;
MPI_Status status;
int flag, number;
MPI_Request request;
MPI_Datatype type;
MPI_Comm comm;
MPI_Group group;
MPI_Aint address;
MPI_Offset offset;
char name[MPI_MAX_OBJECT_NAME];
// Eight ones, usable as block lengths, array sizes, process grid extents or periods, and as room
// for returned indices. The rows take at most the first few entries.
int ints[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// Byte displacements 4 apart, which lay eight ints of 4 bytes one after another: entry 3 starts at
// byte 12.
MPI_Aint aints[8] = {0, 4, 8, 12, 16, 20, 24, 28};
MPI_Datatype int_types[8] = {MPI_INT, MPI_INT, MPI_INT, MPI_INT,
                             MPI_INT, MPI_INT, MPI_INT, MPI_INT};

// The sends, receives and probes name MPI_PROC_NULL as their peer. Such a call completes without a
// partner, so a null that slipped through would show as a wrong code and not as a hang. The
// persistent rows name the task's own rank instead, which is harmless because creating a
// persistent request starts no transfer.
TEST_F(ArgumentSweep, NullAddressesOfMessages) {
  refuse_nulls({
      {"MPI_Recv", "status",
       [] { return MPI_Recv(buf, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Isend", "request",
       [] { return MPI_Isend(buf, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Irecv", "request",
       [] { return MPI_Irecv(buf, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Ssend_init", "request",
       [] { return MPI_Ssend_init(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Recv_init", "request",
       [] { return MPI_Recv_init(buf, 1, MPI_INT, o.rank, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Sendrecv", "status",
       [] {
         // Both halves go to MPI_PROC_NULL, so neither the send nor the receive depends on what
         // another task does.
         return MPI_Sendrecv(buf, 1, MPI_INT, MPI_PROC_NULL, 0, other, 1, MPI_INT, MPI_PROC_NULL, 0,
                             MPI_COMM_WORLD, nullptr);
       }},
      {"MPI_Sendrecv_replace", "status",
       [] {
         // The one buffer serves both directions, and with MPI_PROC_NULL on both sides it would
         // come back unchanged.
         return MPI_Sendrecv_replace(buf, 1, MPI_INT, MPI_PROC_NULL, 0, MPI_PROC_NULL, 0,
                                     MPI_COMM_WORLD, nullptr);
       }},
      {"MPI_Probe", "status", [] { return MPI_Probe(MPI_PROC_NULL, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Iprobe", "flag",
       [] { return MPI_Iprobe(MPI_PROC_NULL, 0, MPI_COMM_WORLD, nullptr, &status); }},
      {"MPI_Iprobe", "status",
       [] { return MPI_Iprobe(MPI_PROC_NULL, 0, MPI_COMM_WORLD, &flag, nullptr); }},
      {"MPI_Get_count", "status", [] { return MPI_Get_count(nullptr, MPI_INT, &number); }},
      {"MPI_Get_count", "count", [] { return MPI_Get_count(&status, MPI_INT, nullptr); }},
      {"MPI_Get_elements", "status", [] { return MPI_Get_elements(nullptr, MPI_INT, &number); }},
      {"MPI_Get_elements", "count", [] { return MPI_Get_elements(&status, MPI_INT, nullptr); }},
      {"MPI_Test_cancelled", "status", [] { return MPI_Test_cancelled(nullptr, &flag); }},
      {"MPI_Test_cancelled", "flag", [] { return MPI_Test_cancelled(&status, nullptr); }},
      {"MPI_Buffer_detach", "size", [] { return MPI_Buffer_detach(&address, nullptr); }},
      {"MPI_Buffer_detach", "buffer_addr", [] { return MPI_Buffer_detach(nullptr, &number); }},
  });
}

// An array of requests or statuses is only an error when it has entries, so these rows pass a
// count of 1 or 2. MPI_Waitall with a count of 2 gets both arrays as null and must name
// array_of_requests, which fixes the order of the checks: requests first, then statuses. The next
// row passes a real request so that the statuses are the first null met.
TEST_F(ArgumentSweep, NullAddressesOfRequests) {
  refuse_nulls({
      {"MPI_Wait", "request", [] { return MPI_Wait(nullptr, &status); }},
      {"MPI_Wait", "status", [] { return MPI_Wait(&null_request, nullptr); }},
      {"MPI_Test", "request", [] { return MPI_Test(nullptr, &flag, &status); }},
      {"MPI_Test", "flag", [] { return MPI_Test(&null_request, nullptr, &status); }},
      {"MPI_Test", "status", [] { return MPI_Test(&null_request, &flag, nullptr); }},
      {"MPI_Request_get_status", "flag",
       [] { return MPI_Request_get_status(MPI_REQUEST_NULL, nullptr, &status); }},
      {"MPI_Request_get_status", "status",
       [] { return MPI_Request_get_status(MPI_REQUEST_NULL, &flag, nullptr); }},
      {"MPI_Request_free", "request", [] { return MPI_Request_free(nullptr); }},
      {"MPI_Cancel", "request", [] { return MPI_Cancel(nullptr); }},
      {"MPI_Start", "request", [] { return MPI_Start(nullptr); }},
      {"MPI_Startall", "array_of_requests", [] { return MPI_Startall(2, nullptr); }},
      {"MPI_Waitall", "array_of_requests", [] { return MPI_Waitall(2, nullptr, nullptr); }},
      {"MPI_Waitall", "array_of_statuses", [] { return MPI_Waitall(1, &null_request, nullptr); }},
      {"MPI_Testall", "flag",
       [] { return MPI_Testall(1, &null_request, nullptr, MPI_STATUSES_IGNORE); }},
      {"MPI_Testall", "array_of_statuses",
       [] { return MPI_Testall(1, &null_request, &flag, nullptr); }},
      {"MPI_Waitany", "array_of_requests",
       [] { return MPI_Waitany(2, nullptr, &number, &status); }},
      {"MPI_Waitany", "index", [] { return MPI_Waitany(1, &null_request, nullptr, &status); }},
      {"MPI_Waitany", "status", [] { return MPI_Waitany(1, &null_request, &number, nullptr); }},
      {"MPI_Testany", "flag",
       [] { return MPI_Testany(1, &null_request, &number, nullptr, &status); }},
      {"MPI_Waitsome", "outcount",
       [] { return MPI_Waitsome(1, &null_request, nullptr, ints, MPI_STATUSES_IGNORE); }},
      {"MPI_Testsome", "array_of_indices",
       [] { return MPI_Testsome(1, &null_request, &number, nullptr, MPI_STATUSES_IGNORE); }},
      {"MPI_Testsome", "array_of_statuses",
       [] { return MPI_Testsome(1, &null_request, &number, ints, nullptr); }},
      {"MPI_Grequest_start", "request",
       [] { return MPI_Grequest_start(nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"MPI_Status_set_elements", "status",
       [] { return MPI_Status_set_elements(nullptr, MPI_INT, 1); }},
      {"MPI_Status_set_cancelled", "status", [] { return MPI_Status_set_cancelled(nullptr, 0); }},
  });
}

// Every task gives the same null, so a collective refuses everywhere and nobody waits.
TEST_F(ArgumentSweep, NullAddressesOfCollectives) {
  // Apart from the null, the counts, displacements and types come from filled, spaced and typed,
  // which describe one int for each task. Each row therefore has a single reason to be refused.
  refuse_nulls({
      {"MPI_Allgatherv", "recvcounts",
       [] {
         return MPI_Allgatherv(buf, 1, MPI_INT, other, nullptr, spaced(), MPI_INT, MPI_COMM_WORLD);
       }},
      {"MPI_Allgatherv", "displs",
       [] {
         return MPI_Allgatherv(buf, 1, MPI_INT, other, filled(1), nullptr, MPI_INT, MPI_COMM_WORLD);
       }},
      // A root's arrays: on MPI_COMM_SELF, where the one task is the root.
      {"MPI_Gatherv", "recvcounts",
       [] {
         // Root 0 of MPI_COMM_SELF is whichever task makes the call, so every task is a root and
         // meets the null. On MPI_COMM_WORLD the receive counts matter at task 0 alone, and the
         // other tasks would have nothing to refuse.
         return MPI_Gatherv(buf, 1, MPI_INT, other, nullptr, spaced(), MPI_INT, 0, MPI_COMM_SELF);
       }},
      {"MPI_Scatterv", "displs",
       [] {
         return MPI_Scatterv(buf, filled(1), nullptr, MPI_INT, other, 1, MPI_INT, 0, MPI_COMM_SELF);
       }},
      {"MPI_Alltoallv", "sendcounts",
       [] {
         // The send side and the receive side have arrays of their own. This row leaves out one of
         // the senders' arrays and the next row one of the receivers'.
         return MPI_Alltoallv(buf, nullptr, spaced(), MPI_INT, other, filled(1), spaced(), MPI_INT,
                              MPI_COMM_WORLD);
       }},
      {"MPI_Alltoallv", "rdispls",
       [] {
         return MPI_Alltoallv(buf, filled(1), spaced(), MPI_INT, other, filled(1), nullptr, MPI_INT,
                              MPI_COMM_WORLD);
       }},
      {"MPI_Alltoallw", "recvtypes",
       [] {
         // The w form takes an array of datatypes where the v form takes one datatype, so the
         // array itself can be null.
         return MPI_Alltoallw(buf, filled(1), spaced(), typed(MPI_INT), other, filled(1), spaced(),
                              nullptr, MPI_COMM_WORLD);
       }},
      {"MPI_Reduce_scatter", "recvcounts",
       [] { return MPI_Reduce_scatter(buf, other, nullptr, MPI_INT, MPI_SUM, MPI_COMM_WORLD); }},
      {"MPE_Ibcast", "request",
       [] { return MPE_Ibcast(buf, 1, MPI_INT, 0, MPI_COMM_WORLD, nullptr); }},
      {"MPE_Iallgatherv", "recvcounts",
       [] {
         // The request is here as a good address only. Nothing completes it afterwards, because
         // the row relies on the call being refused.
         return MPE_Iallgatherv(buf, 1, MPI_INT, other, nullptr, spaced(), MPI_INT, MPI_COMM_WORLD,
                                &request);
       }},
  });
}

TEST_F(ArgumentSweep, NullAddressesOfDatatypes) {
  // The constructors get a count above 0, so that their arrays would be read. MPI_Type_indexed
  // with both arrays null must name the block lengths; the row after it supplies them, so the
  // displacements are reported. MPI_Type_get_contents asks for 1 integer, 0 addresses and 1
  // datatype: its null address array has no entries and is good, and the null integer array is the
  // one refused. No row frees the new type, since none should be made.
  refuse_nulls({
      {"MPI_Type_contiguous", "newtype", [] { return MPI_Type_contiguous(2, MPI_INT, nullptr); }},
      {"MPI_Type_vector", "newtype", [] { return MPI_Type_vector(2, 1, 2, MPI_INT, nullptr); }},
      {"MPI_Type_indexed", "array_of_blocklengths",
       [] { return MPI_Type_indexed(3, nullptr, nullptr, MPI_INT, &type); }},
      {"MPI_Type_indexed", "array_of_displacements",
       [] { return MPI_Type_indexed(3, ints, nullptr, MPI_INT, &type); }},
      {"MPI_Type_create_hindexed", "array_of_displacements",
       [] { return MPI_Type_create_hindexed(3, ints, nullptr, MPI_INT, &type); }},
      {"MPI_Type_create_indexed_block", "array_of_displacements",
       [] { return MPI_Type_create_indexed_block(3, 1, nullptr, MPI_INT, &type); }},
      {"MPI_Type_create_struct", "array_of_types",
       [] { return MPI_Type_create_struct(3, ints, aints, nullptr, &type); }},
      {"MPI_Type_struct", "array_of_blocklengths",
       [] { return MPI_Type_struct(3, nullptr, aints, int_types, &type); }},
      {"MPI_Type_create_subarray", "array_of_subsizes",
       [] {
         return MPI_Type_create_subarray(1, ints, nullptr, ints, MPI_ORDER_C, MPI_INT, &type);
       }},
      {"MPI_Type_create_darray", "array_of_gsizes",
       [] {
         // Local arrays, since the lambda cannot capture. One dimension needs one entry in each.
         const int distribs[1] = {MPI_DISTRIBUTE_BLOCK}, dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG};
         // The arguments describe rank 0 of 1 process, and the grid extent ints[0] is 1. The
         // product of the extents matches the process count, so the null global sizes are the only
         // thing wrong.
         return MPI_Type_create_darray(1, 0, 1, nullptr, distribs, dargs, ints, MPI_ORDER_C,
                                       MPI_INT, &type);
       }},
      {"MPI_Type_create_resized", "newtype",
       [] { return MPI_Type_create_resized(MPI_INT, 0, 8, nullptr); }},
      {"MPI_Type_dup", "newtype", [] { return MPI_Type_dup(MPI_INT, nullptr); }},
      {"MPI_Type_commit", "datatype", [] { return MPI_Type_commit(nullptr); }},
      {"MPI_Type_free", "datatype", [] { return MPI_Type_free(nullptr); }},
      {"MPI_Type_size", "size", [] { return MPI_Type_size(MPI_INT, nullptr); }},
      {"MPI_Type_extent", "extent", [] { return MPI_Type_extent(MPI_INT, nullptr); }},
      {"MPI_Type_lb", "displacement", [] { return MPI_Type_lb(MPI_INT, nullptr); }},
      {"MPI_Type_get_extent", "lb", [] { return MPI_Type_get_extent(MPI_INT, nullptr, &address); }},
      {"MPI_Type_get_true_extent", "true_extent",
       [] { return MPI_Type_get_true_extent(MPI_INT, &address, nullptr); }},
      {"MPI_Get_address", "address", [] { return MPI_Get_address(buf, nullptr); }},
      {"MPI_Type_get_envelope", "combiner",
       [] { return MPI_Type_get_envelope(MPI_INT, &number, &number, &number, nullptr); }},
      {"MPI_Type_get_contents", "array_of_integers",
       [] { return MPI_Type_get_contents(o.uncommitted, 1, 0, 1, nullptr, nullptr, int_types); }},
      {"MPI_Type_get_name", "type_name",
       [] { return MPI_Type_get_name(MPI_INT, nullptr, &number); }},
      {"MPI_Type_set_name", "type_name", [] { return MPI_Type_set_name(o.uncommitted, nullptr); }},
      {"MPI_Type_match_size", "type",
       [] { return MPI_Type_match_size(MPI_TYPECLASS_INTEGER, 4, nullptr); }},
      {"MPI_Type_create_f90_real", "newtype",
       [] { return MPI_Type_create_f90_real(6, MPI_UNDEFINED, nullptr); }},
      {"MPI_Pack", "position",
       [] { return MPI_Pack(buf, 1, MPI_INT, other, 64, nullptr, MPI_COMM_WORLD); }},
      {"MPI_Unpack", "position",
       [] { return MPI_Unpack(buf, 64, nullptr, other, 1, MPI_INT, MPI_COMM_WORLD); }},
      {"MPI_Pack_size", "size", [] { return MPI_Pack_size(1, MPI_INT, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Type_create_keyval", "type_keyval",
       [] { return MPI_Type_create_keyval(nullptr, nullptr, nullptr, nullptr); }},
      {"MPI_Type_get_attr", "flag",
       [] { return MPI_Type_get_attr(MPI_INT, o.type_keyval, &address, nullptr); }},
  });
}

// Duplicating, splitting, creating and merging are collective. Each task passes the same null, so
// they refuse together and nobody is left waiting. The remote size and the merge need the
// intercommunicator, because an intracommunicator would be refused for a different reason. The
// name is set on the scratch communicator, so MPI_COMM_WORLD keeps its own.
TEST_F(ArgumentSweep, NullAddressesOfCommunicatorsAndGroups) {
  refuse_nulls({
      {"MPI_Comm_size", "size", [] { return MPI_Comm_size(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Comm_rank", "rank", [] { return MPI_Comm_rank(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Comm_compare", "result",
       [] { return MPI_Comm_compare(MPI_COMM_WORLD, MPI_COMM_SELF, nullptr); }},
      {"MPI_Comm_group", "group", [] { return MPI_Comm_group(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Comm_dup", "newcomm", [] { return MPI_Comm_dup(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Comm_split", "newcomm", [] { return MPI_Comm_split(MPI_COMM_WORLD, 0, 0, nullptr); }},
      {"MPI_Comm_create", "newcomm",
       [] { return MPI_Comm_create(MPI_COMM_WORLD, o.world_group, nullptr); }},
      {"MPI_Comm_free", "comm", [] { return MPI_Comm_free(nullptr); }},
      {"MPI_Comm_test_inter", "flag", [] { return MPI_Comm_test_inter(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Comm_remote_size", "size", [] { return MPI_Comm_remote_size(o.inter, nullptr); }},
      {"MPI_Intercomm_merge", "newintracomm",
       [] { return MPI_Intercomm_merge(o.inter, 0, nullptr); }},
      {"MPI_Comm_get_name", "comm_name",
       [] { return MPI_Comm_get_name(MPI_COMM_WORLD, nullptr, &number); }},
      {"MPI_Comm_get_name", "resultlen",
       [] { return MPI_Comm_get_name(MPI_COMM_WORLD, name, nullptr); }},
      {"MPI_Comm_set_name", "comm_name", [] { return MPI_Comm_set_name(o.scratch, nullptr); }},
      {"MPI_Group_size", "size", [] { return MPI_Group_size(o.world_group, nullptr); }},
      {"MPI_Group_rank", "rank", [] { return MPI_Group_rank(o.world_group, nullptr); }},
      {"MPI_Group_translate_ranks", "ranks2",
       [] { return MPI_Group_translate_ranks(o.world_group, 1, ints, o.world_group, nullptr); }},
      {"MPI_Group_compare", "result",
       [] { return MPI_Group_compare(o.world_group, o.world_group, nullptr); }},
      {"MPI_Group_union", "newgroup",
       [] { return MPI_Group_union(o.world_group, o.world_group, nullptr); }},
      {"MPI_Group_excl", "newgroup",
       [] { return MPI_Group_excl(o.world_group, 0, ints, nullptr); }},
      {"MPI_Group_range_incl", "ranges",
       [] { return MPI_Group_range_incl(o.world_group, 1, nullptr, &group); }},
      {"MPI_Group_free", "group", [] { return MPI_Group_free(nullptr); }},
  });
}

TEST_F(ArgumentSweep, NullAddressesOfTopologies) {
  // Queries start from the shared Cartesian or graph communicator, so the topology is right and
  // the output is the one bad argument. Those that fill an array ask for at least 1 entry: a limit
  // of 0 would leave nothing to write and the null could be good.
  refuse_nulls({
      {"MPI_Cart_create", "dims",
       [] { return MPI_Cart_create(MPI_COMM_WORLD, 1, nullptr, ints, 0, &comm); }},
      {"MPI_Cart_create", "comm_cart",
       [] {
         // One dimension as long as the job is: with 4 tasks the grid is {4} and holds them all. A
         // larger grid would be refused for its size before or instead of the null.
         const int dims[1] = {o.size};
         return MPI_Cart_create(MPI_COMM_WORLD, 1, dims, ints, 0, nullptr);
       }},
      {"MPI_Dims_create", "dims", [] { return MPI_Dims_create(o.size, 2, nullptr); }},
      {"MPI_Graph_create", "edges",
       [] { return MPI_Graph_create(MPI_COMM_WORLD, 1, ints, nullptr, 0, &comm); }},
      {"MPI_Topo_test", "status", [] { return MPI_Topo_test(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Cartdim_get", "ndims", [] { return MPI_Cartdim_get(o.cart, nullptr); }},
      {"MPI_Cart_get", "coords", [] { return MPI_Cart_get(o.cart, 1, ints, ints, nullptr); }},
      {"MPI_Cart_rank", "rank",
       [] {
         // Coordinate 0 lies inside a dimension of any length, so the call has a valid position to
         // look up.
         const int coords[1] = {0};
         return MPI_Cart_rank(o.cart, coords, nullptr);
       }},
      {"MPI_Cart_coords", "coords", [] { return MPI_Cart_coords(o.cart, 0, 1, nullptr); }},
      {"MPI_Cart_shift", "rank_dest",
       [] { return MPI_Cart_shift(o.cart, 0, 1, &number, nullptr); }},
      {"MPI_Cart_sub", "remain_dims", [] { return MPI_Cart_sub(o.cart, nullptr, &comm); }},
      {"MPI_Graphdims_get", "nedges", [] { return MPI_Graphdims_get(o.graph, &number, nullptr); }},
      {"MPI_Graph_get", "edges", [] { return MPI_Graph_get(o.graph, 8, 8, ints, nullptr); }},
      {"MPI_Graph_neighbors_count", "nneighbors",
       [] { return MPI_Graph_neighbors_count(o.graph, 0, nullptr); }},
      {"MPI_Graph_neighbors", "neighbors",
       [] { return MPI_Graph_neighbors(o.graph, 0, 2, nullptr); }},
      {"MPI_Cart_map", "newrank",
       [] {
         // The same one-dimensional grid as for MPI_Cart_create, which fits the communicator
         // whatever the number of tasks.
         const int dims[1] = {o.size};
         return MPI_Cart_map(MPI_COMM_WORLD, 1, dims, ints, nullptr);
       }},
  });
}

// An error handler with the signature MPI asks for on communicators. Its row needs a good function
// address so that the null output is the only fault; the body stays empty because no handler is
// made from it.
void no_report(MPI_Comm*, int*, ...) {}
// Likewise for MPI_Op_create: a valid reduction function that is not meant to run.
void no_reduction(void*, void*, int*, MPI_Datatype*) {}

TEST_F(ArgumentSweep, NullAddressesOfInfoAttributesAndErrors) {
  // The rows that create a keyval pass null callbacks and a null extra state as well, yet the
  // report must name the keyval. So these rows also pin that the null callbacks are not what is
  // reported.
  refuse_nulls({
      {"MPI_Info_create", "info", [] { return MPI_Info_create(nullptr); }},
      {"MPI_Info_set", "key", [] { return MPI_Info_set(o.info, nullptr, "value"); }},
      {"MPI_Info_set", "value", [] { return MPI_Info_set(o.info, "key", nullptr); }},
      {"MPI_Info_delete", "key", [] { return MPI_Info_delete(o.info, nullptr); }},
      {"MPI_Info_get", "key", [] { return MPI_Info_get(o.info, nullptr, 8, name, &flag); }},
      {"MPI_Info_get", "flag", [] { return MPI_Info_get(o.info, "key", 8, name, nullptr); }},
      {"MPI_Info_get_valuelen", "valuelen",
       [] { return MPI_Info_get_valuelen(o.info, "key", nullptr, &flag); }},
      {"MPI_Info_get_nkeys", "nkeys", [] { return MPI_Info_get_nkeys(o.info, nullptr); }},
      {"MPI_Info_get_nthkey", "key",
       [] {
         // The row makes an info object of its own so that key number 0 is certain to exist. With
         // an empty object the index would be out of range, and that could be refused in place of
         // the null key.
         MPI_Info held;
         MPI_Info_create(&held);
         MPI_Info_set(held, "ORVEK_win_cache", "1");  // a key the library keeps
         // The code is saved so that the object can be freed before the lambda returns; returning
         // straight from the call would leak one info object.
         const int rc = MPI_Info_get_nthkey(held, 0, nullptr);
         MPI_Info_free(&held);
         return rc;
       }},
      {"MPI_Info_dup", "newinfo", [] { return MPI_Info_dup(o.info, nullptr); }},
      {"MPI_Info_free", "info", [] { return MPI_Info_free(nullptr); }},
      {"MPI_Comm_create_keyval", "comm_keyval",
       [] { return MPI_Comm_create_keyval(nullptr, nullptr, nullptr, nullptr); }},
      {"MPI_Comm_free_keyval", "comm_keyval", [] { return MPI_Comm_free_keyval(nullptr); }},
      {"MPI_Comm_get_attr", "attribute_val",
       [] { return MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, nullptr, &flag); }},
      {"MPI_Attr_get", "flag",
       [] { return MPI_Attr_get(MPI_COMM_WORLD, MPI_TAG_UB, &address, nullptr); }},
      {"MPI_Keyval_create", "keyval",
       [] { return MPI_Keyval_create(nullptr, nullptr, nullptr, nullptr); }},
      {"MPI_Error_class", "errorclass", [] { return MPI_Error_class(MPI_ERR_TAG, nullptr); }},
      {"MPI_Error_string", "string",
       [] { return MPI_Error_string(MPI_ERR_TAG, nullptr, &number); }},
      {"MPI_Error_string", "resultlen",
       [] { return MPI_Error_string(MPI_ERR_TAG, name, nullptr); }},
      {"MPI_Add_error_class", "errorclass", [] { return MPI_Add_error_class(nullptr); }},
      {"MPI_Add_error_code", "errorcode",
       [] { return MPI_Add_error_code(MPI_ERR_OTHER, nullptr); }},
      {"MPI_Add_error_string", "string", [] { return MPI_Add_error_string(o.user_code, nullptr); }},
      {"MPI_Comm_get_errhandler", "errhandler",
       [] { return MPI_Comm_get_errhandler(MPI_COMM_WORLD, nullptr); }},
      {"MPI_Comm_create_errhandler", "errhandler",
       [] { return MPI_Comm_create_errhandler(no_report, nullptr); }},
      {"MPI_Errhandler_free", "errhandler", [] { return MPI_Errhandler_free(nullptr); }},
      {"MPI_Op_create", "op", [] { return MPI_Op_create(no_reduction, 1, nullptr); }},
      {"MPI_Op_free", "op", [] { return MPI_Op_free(nullptr); }},
      {"MPI_Get_processor_name", "name", [] { return MPI_Get_processor_name(nullptr, &number); }},
      {"MPI_Query_thread", "provided", [] { return MPI_Query_thread(nullptr); }},
      {"MPI_Is_thread_main", "flag", [] { return MPI_Is_thread_main(nullptr); }},
  });
}

TEST_F(ArgumentSweep, NullAddressesOfFilesAndWindows) {
  // The accessors are local, while opening a file, creating a window and MPI_File_write_all are
  // collective and get the same null on every task. The collective write has a count of 0, so it
  // would leave the shared file's data alone even if the null status were let through.
  refuse_nulls({
      {"MPI_File_get_size", "size", [] { return MPI_File_get_size(o.file, nullptr); }},
      {"MPI_File_get_group", "group", [] { return MPI_File_get_group(o.file, nullptr); }},
      {"MPI_File_get_amode", "amode", [] { return MPI_File_get_amode(o.file, nullptr); }},
      {"MPI_File_get_info", "info_used", [] { return MPI_File_get_info(o.file, nullptr); }},
      {"MPI_File_get_view", "filetype",
       [] { return MPI_File_get_view(o.file, &offset, &type, nullptr, name); }},
      {"MPI_File_get_type_extent", "extent",
       [] { return MPI_File_get_type_extent(o.file, MPI_INT, nullptr); }},
      {"MPI_File_get_atomicity", "flag", [] { return MPI_File_get_atomicity(o.file, nullptr); }},
      {"MPI_File_get_position", "offset", [] { return MPI_File_get_position(o.file, nullptr); }},
      {"MPI_File_get_byte_offset", "disp",
       [] { return MPI_File_get_byte_offset(o.file, 0, nullptr); }},
      {"MPI_File_read_at", "status",
       [] { return MPI_File_read_at(o.file, 0, buf, 1, MPI_INT, nullptr); }},
      {"MPI_File_write_all", "status",
       [] { return MPI_File_write_all(o.file, buf, 0, MPI_INT, nullptr); }},
      {"MPI_File_iwrite_at", "request",
       [] { return MPI_File_iwrite_at(o.file, 0, buf, 1, MPI_INT, nullptr); }},
      {"MPI_File_open", "fh",
       [] {
         // The name is that of the file the fixture works on, so the missing handle is the only
         // bad argument. There is no open file whose handler could take this error; the standard
         // gives it to the handler set on MPI_FILE_NULL.
         return MPI_File_open(MPI_COMM_WORLD, o.file_name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL,
                              nullptr);
       }},
      {"MPI_File_open", "filename",
       [] {
         // A real place for the handle, so the name is the only null. The handle is neither read
         // nor closed, because the refused call opens no file.
         MPI_File f;
         return MPI_File_open(MPI_COMM_WORLD, nullptr, MPI_MODE_RDONLY, MPI_INFO_NULL, &f);
       }},
      {"MPI_File_close", "fh", [] { return MPI_File_close(nullptr); }},
      {"MPI_File_get_errhandler", "errhandler",
       [] { return MPI_File_get_errhandler(o.file, nullptr); }},
      {"MPI_Win_create", "win",
       [] { return MPI_Win_create(other, 64, 1, MPI_INFO_NULL, MPI_COMM_WORLD, nullptr); }},
      {"MPI_Win_free", "win", [] { return MPI_Win_free(nullptr); }},
      {"MPI_Win_get_group", "group", [] { return MPI_Win_get_group(o.win, nullptr); }},
      {"MPI_Win_get_name", "resultlen", [] { return MPI_Win_get_name(o.win, name, nullptr); }},
      {"MPI_Win_get_attr", "flag",
       [] { return MPI_Win_get_attr(o.win, MPI_WIN_BASE, &address, nullptr); }},
      {"MPI_Win_create_keyval", "win_keyval",
       [] { return MPI_Win_create_keyval(nullptr, nullptr, nullptr, nullptr); }},
      {"MPI_Win_get_errhandler", "errhandler",
       [] { return MPI_Win_get_errhandler(o.win, nullptr); }},
  });
}

// A null refused goes to the handler of the object the call is about, like its other errors.
int comm_reports = 0, file_reports = 0, win_reports = 0;
// Counts and returns. Because the handler returns, the failing call goes on to hand its error code
// to the caller, so the test can check both the code and the count.
void count_comm(MPI_Comm*, int*, ...) { ++comm_reports; }
// MPI passes each handler a pointer to the kind of object it is attached to, so files need a
// function of their own.
void count_file(MPI_File*, int*, ...) { ++file_reports; }
// The same for windows. With separate counters, an error sent to the wrong object's handler leaves
// the right counter at 0.
void count_win(MPI_Win*, int*, ...) { ++win_reports; }

// Attaches a counting handler to a communicator, a file and a window, passes one null to a query
// on each, and expects one report apiece. The objects are shared by the whole suite, so their
// handlers are put back at the end.
TEST_F(ArgumentSweep, NullAddressesGoToTheObjectsHandler) {
  MPI_Errhandler on_comm, on_file, on_win;
  MPI_Comm_create_errhandler(count_comm, &on_comm);
  MPI_File_create_errhandler(count_file, &on_file);
  MPI_Win_create_errhandler(count_win, &on_win);
  // The scratch communicator takes the handler, so errors on MPI_COMM_WORLD are still treated as
  // in the other tests.
  MPI_Comm_set_errhandler(o.scratch, on_comm);
  MPI_File_set_errhandler(o.file, on_file);
  MPI_Win_set_errhandler(o.win, on_win);

  // Three local queries on valid objects, so the null output is the only error and no other task
  // is involved.
  EXPECT_EQ(class_of(MPI_Comm_rank(o.scratch, nullptr)), MPI_ERR_ARG);
  EXPECT_EQ(class_of(MPI_File_get_size(o.file, nullptr)), MPI_ERR_ARG);
  EXPECT_EQ(class_of(MPI_Win_get_group(o.win, nullptr)), MPI_ERR_ARG);
  // Exactly one: 0 would mean the error went elsewhere, and 2 that the same null was reported
  // twice.
  EXPECT_EQ(comm_reports, 1);
  EXPECT_EQ(file_reports, 1);
  EXPECT_EQ(win_reports, 1);

  // The other tests expect calls on these objects to return their errors, so this must happen
  // before the test ends. EXPECT is used above so that a failed check still reaches these lines.
  MPI_Comm_set_errhandler(o.scratch, MPI_ERRORS_RETURN);
  MPI_File_set_errhandler(o.file, MPI_ERRORS_RETURN);
  MPI_Win_set_errhandler(o.win, MPI_ERRORS_RETURN);
  // Freed after the objects have let go of them, so nothing keeps the handlers alive. The loop
  // goes over pointers because MPI_Errhandler_free sets the handle it is given to
  // MPI_ERRHANDLER_NULL.
  for (MPI_Errhandler* e : {&on_comm, &on_file, &on_win}) MPI_Errhandler_free(e);
}

// Arrays of no entries are never read, whatever their address, and what the standard lets be
// null stays good.
TEST_F(ArgumentSweep, NullAddressesThatAreGood) {
  // A count of 0 makes an empty datatype, and it is still a real handle that has to be freed.
  EXPECT_EQ(MPI_Type_indexed(0, nullptr, nullptr, MPI_INT, &type), MPI_SUCCESS);
  // Freed at once, because the next constructor writes its handle into the same variable and the
  // first type would be lost.
  EXPECT_EQ(MPI_Type_free(&type), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_create_struct(0, nullptr, nullptr, nullptr, &type), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_free(&type), MPI_SUCCESS);
  // The counterpart of the refused row with a count of 2: the same null array, now without
  // entries.
  EXPECT_EQ(MPI_Startall(0, nullptr), MPI_SUCCESS);
  EXPECT_EQ(MPI_Waitall(0, nullptr, nullptr), MPI_SUCCESS);
  // The flag stays a real address. It is an output of its own and is written even when there are
  // no requests to test.
  EXPECT_EQ(MPI_Testall(0, nullptr, &flag, nullptr), MPI_SUCCESS);
  // As with the flag above, the output count is written for an empty list too: the standard sets
  // it to MPI_UNDEFINED when no request is active. The index and status arrays have no entries and
  // may be null.
  EXPECT_EQ(MPI_Waitsome(0, nullptr, &number, nullptr, nullptr), MPI_SUCCESS);
  EXPECT_EQ(MPI_Comm_set_attr(o.scratch, o.comm_keyval, nullptr), MPI_SUCCESS);  // a null value
  // Takes the attribute off again, so the shared scratch communicator carries nothing over into
  // other tests.
  EXPECT_EQ(MPI_Comm_delete_attr(o.scratch, o.comm_keyval), MPI_SUCCESS);
  // The statuses of requests that are not there, the status that is ignored, and a root's arrays
  // elsewhere than at the root.
  EXPECT_EQ(MPI_Wait(&null_request, MPI_STATUS_IGNORE), MPI_SUCCESS);
  // A real gather of one int from each task. With 4 tasks, task 0 passes its counts and
  // displacements and tasks 1 to 3 pass null, which is good because those arguments matter at the
  // root alone.
  EXPECT_EQ(MPI_Gatherv(buf, 1, MPI_INT, other, o.rank == 0 ? filled(1) : nullptr,
                        o.rank == 0 ? spaced() : nullptr, MPI_INT, 0, MPI_COMM_WORLD),
            MPI_SUCCESS);
  // The reverse direction: the root's arrays now describe what it sends, and the other tasks pass
  // null for them while still receiving their one int.
  EXPECT_EQ(MPI_Scatterv(buf, o.rank == 0 ? filled(1) : nullptr, o.rank == 0 ? spaced() : nullptr,
                         MPI_INT, other, 1, MPI_INT, 0, MPI_COMM_WORLD),
            MPI_SUCCESS);
}

}  // namespace
}  // namespace argument_sweep
