// The argument sweep over the routines that move data: point-to-point, requests and collectives.
#include <climits>
#include <vector>

#include "tests/mpi/core/argument_sweep.h"

namespace argument_sweep {
namespace {

// Each row gives a routine's name, the kinds of argument to vary, and a lambda that makes one call
// from the Args it is handed and returns the MPI code unchanged. The lambdas capture nothing, so
// everything besides Args, such as buf, other and o, must be reachable without a capture. A new
// row must list a kind for each Args field its lambda should have exercised; an argument written
// as a constant is not varied.
TEST_F(ArgumentSweep, PointToPoint) {
  // The destination and tag of a send travel in a.rank and a.tag, while the receive lists below go
  // with a.source and a.recv_tag. They are kept apart because MPI accepts MPI_ANY_SOURCE and
  // MPI_ANY_TAG on a receive but not on a send, so the two sides do not share one set of bad
  // values.
  const std::vector<K> send = {K::comm, K::data_type, K::count, K::dest, K::send_tag};
  const std::vector<K> recv = {K::comm, K::data_type, K::count, K::source, K::recv_tag};
  // Only a blocking receive takes a status. MPI_Irecv and MPI_Recv_init have no such parameter, so
  // they use the shorter list and the status kind is left to the completion calls.
  const std::vector<K> recv_status = {K::comm,   K::data_type, K::count,
                                      K::source, K::recv_tag,  K::one_status};
  sweep({
      {"MPI_Send", send,
       [](const Args& a) { return MPI_Send(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Bsend", send,
       [](const Args& a) { return MPI_Bsend(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Ssend", send,
       [](const Args& a) { return MPI_Ssend(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Rsend", send,
       [](const Args& a) { return MPI_Rsend(buf, a.count, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Recv", recv_status,
       [](const Args& a) {
         // st(a) supplies the status pointer for this call, so the status is varied through Args
         // like the other arguments instead of being a local of the lambda.
         return MPI_Recv(buf, a.count, a.type, a.source, a.recv_tag, a.comm, st(a));
       }},
      {"MPI_Isend", send,
       [](const Args& a) {
         // The request is purely an output, so it needs no initial value. Nothing reads it
         // afterwards: the return code is all that leaves the lambda.
         MPI_Request r;
         return MPI_Isend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Ibsend", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Ibsend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Issend", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Issend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Irsend", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Irsend(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Irecv", recv,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Irecv(buf, a.count, a.type, a.source, a.recv_tag, a.comm, &r);
       }},
      {"MPI_Send_init", send,
       [](const Args& a) {
         // The persistent forms only set up a request and do not start it, yet they take the same
         // arguments as the matching sends, so the same list of kinds serves them.
         MPI_Request r;
         return MPI_Send_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Bsend_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Bsend_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Ssend_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Ssend_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Rsend_init", send,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Rsend_init(buf, a.count, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Recv_init", recv,
       [](const Args& a) {
         MPI_Request r;
         return MPI_Recv_init(buf, a.count, a.type, a.source, a.recv_tag, a.comm, &r);
       }},
      {"MPI_Sendrecv",
       {K::comm, K::data_type, K::count, K::dest, K::send_tag, K::source, K::recv_tag,
        K::one_status},
       [](const Args& a) {
         // MPI requires the send and receive buffers of MPI_Sendrecv to be disjoint, hence buf on
         // one side and other on the other. One count and one type feed both halves, so a bad
         // value arrives in both at once, while rank, source and the two tags vary separately.
         return MPI_Sendrecv(buf, a.count, a.type, a.rank, a.tag, other, a.count, a.type, a.source,
                             a.recv_tag, a.comm, st(a));
       }},
      {"MPI_Sendrecv_replace",
       {K::comm, K::data_type, K::count, K::dest, K::send_tag, K::source, K::recv_tag,
        K::one_status},
       [](const Args& a) {
         // Here a single buffer is both sent and overwritten, so there is one count and one type
         // and other is not needed.
         return MPI_Sendrecv_replace(buf, a.count, a.type, a.rank, a.tag, a.source, a.recv_tag,
                                     a.comm, st(a));
       }},
      {"MPI_Probe",
       {K::comm, K::source, K::recv_tag, K::one_status},
       [](const Args& a) { return MPI_Probe(a.source, a.recv_tag, a.comm, st(a)); }},
      {"MPI_Iprobe",
       {K::comm, K::source, K::recv_tag, K::one_status},
       [](const Args& a) {
         int flag;
         return MPI_Iprobe(a.source, a.recv_tag, a.comm, &flag, st(a));
       }},
      {"MPI_Buffer_attach",
       {K::count},
       [](const Args& a) { return MPI_Buffer_attach(other, a.count); }},
      {"MPI_Get_count",
       {K::type, K::status},
       [](const Args& a) {
         // The rows that only interpret a status list K::type, whereas the rows that transfer data
         // list K::data_type. MPI demands a committed datatype for communication but not for every
         // use of a type, so the two kinds should not be swapped.
         int n;
         return MPI_Get_count(st(a), a.type, &n);
       }},
      {"MPI_Get_elements",
       {K::type, K::status},
       [](const Args& a) {
         int n;
         return MPI_Get_elements(st(a), a.type, &n);
       }},
      {"MPI_Test_cancelled",
       {K::status},
       [](const Args& a) {
         int flag;
         return MPI_Test_cancelled(st(a), &flag);
       }},
  });
}

// A null buffer is the bottom address here, so with a nonzero count it is good wherever nothing is
// read or written: a transfer with MPI_PROC_NULL returns at once, and an argument check that fails
// comes before any data are touched.
TEST_F(ArgumentSweep, NullBuffersWithCounts) {
  // The count of 8 matters: with a count of 0 a null buffer would be unremarkable, and the call
  // would show nothing about the peer being MPI_PROC_NULL.
  EXPECT_EQ(MPI_Send(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD), MPI_SUCCESS);
  EXPECT_EQ(MPI_Recv(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  EXPECT_EQ(MPI_Sendrecv(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, nullptr, 8, MPI_INT, MPI_PROC_NULL,
                         0, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  MPI_Request r;
  // This is an ASSERT where the calls above use EXPECT, because the wait below reads r. If the
  // receive failed, r might never have been written, and waiting on it would use an indeterminate
  // handle.
  ASSERT_EQ(MPI_Irecv(nullptr, 8, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  // A receive from MPI_PROC_NULL is complete without any sender, so this wait cannot block, and it
  // sets r back to MPI_REQUEST_NULL.
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  // K::count is absent from these lists because the count stays at 8. That keeps the null buffer
  // paired with a nonzero count in each call, so the error has to come from one of the listed
  // arguments.
  sweep({
      {"MPI_Send",
       {K::comm, K::data_type, K::dest, K::send_tag},
       [](const Args& a) { return MPI_Send(nullptr, 8, a.type, a.rank, a.tag, a.comm); }},
      {"MPI_Isend",
       {K::comm, K::data_type, K::dest, K::send_tag},
       [](const Args& a) {
         MPI_Request r;
         return MPI_Isend(nullptr, 8, a.type, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Bcast",
       {K::comm, K::data_type, K::root},
       [](const Args& a) { return MPI_Bcast(nullptr, 8, a.type, a.root, a.comm); }},
      {"MPI_Allreduce",
       {K::comm, K::data_type, K::op},
       [](const Args& a) { return MPI_Allreduce(nullptr, nullptr, 8, a.type, a.op, a.comm); }},
      {"MPI_Pack",
       {K::comm, K::data_type},
       [](const Args& a) {
         // The position is both input and output, so it has to start at a defined offset. Both
         // buffers are null here, which means the communicator or datatype must be refused before
         // packing begins.
         int position = 0;
         return MPI_Pack(nullptr, 8, a.type, nullptr, 64, &position, a.comm);
       }},
      {"MPI_File_write_at",
       {K::file, K::data_type},
       [](const Args& a) {
         return MPI_File_write_at(a.file, 0, nullptr, 8, a.type, MPI_STATUS_IGNORE);
       }},
  });
}

// A count is an int but the sizes it makes are 64-bit: a huge count builds a type and receives a
// short message as a small one does, a size no int holds reads MPI_UNDEFINED, and a bad argument
// beside a huge count is found before a byte is touched.
TEST_F(ArgumentSweep, HugeCounts) {
  MPI_Datatype huge;
  // The type spans 8 * 2147483647 = 17179869176 bytes, about eight times what an int can hold. The
  // rest of the test depends on this handle, so a failure to build it ends the test.
  ASSERT_EQ(MPI_Type_contiguous(INT_MAX, MPI_DOUBLE, &huge), MPI_SUCCESS);
  EXPECT_EQ(MPI_Type_commit(&huge), MPI_SUCCESS);
  int size = 0;
  EXPECT_EQ(MPI_Type_size(huge, &size), MPI_SUCCESS);
  // The call itself succeeds and reports the overflow through the value. Code that checks only the
  // return code would take MPI_UNDEFINED for a real size.
  EXPECT_EQ(size, MPI_UNDEFINED);
  MPI_Aint lb = -1, extent = 0;
  EXPECT_EQ(MPI_Type_get_extent(huge, &lb, &extent), MPI_SUCCESS);
  // MPI_Aint{8} makes the multiplication run in MPI_Aint. Written as 8 * INT_MAX it would overflow
  // int before the comparison. Unlike the size above, the extent is returned in an MPI_Aint and so
  // can be exact.
  EXPECT_EQ(extent, MPI_Aint{8} * INT_MAX);
  // Packing INT_MAX doubles needs at least the same 17179869176 bytes, and this result is also
  // returned through an int, so it too has to read MPI_UNDEFINED.
  EXPECT_EQ(MPI_Pack_size(INT_MAX, MPI_DOUBLE, MPI_COMM_WORLD, &size), MPI_SUCCESS);
  EXPECT_EQ(size, MPI_UNDEFINED);

  MPI_Status s;
  // This fills a status by hand as though INT_MAX doubles had arrived, which lets the count
  // queries below meet a huge message without any data being sent or allocated.
  EXPECT_EQ(MPI_Status_set_elements(&s, MPI_DOUBLE, INT_MAX), MPI_SUCCESS);
  int n = 0;
  // One status is read in three units. In doubles it holds 2147483647, which just fits an int. In
  // bytes it holds 17179869176, which does not fit and gives MPI_UNDEFINED. Counted as basic
  // elements of huge, it is one whole huge made of 2147483647 doubles, so the answer fits again.
  EXPECT_EQ(MPI_Get_count(&s, MPI_DOUBLE, &n), MPI_SUCCESS);
  EXPECT_EQ(n, INT_MAX);
  EXPECT_EQ(MPI_Get_count(&s, MPI_BYTE, &n), MPI_SUCCESS);
  EXPECT_EQ(n, MPI_UNDEFINED);
  EXPECT_EQ(MPI_Get_elements(&s, huge, &n), MPI_SUCCESS);
  EXPECT_EQ(n, INT_MAX);

  const int sent = 7;
  int got = 0;
  MPI_Request r;
  // The task sends to itself, so the send must be nonblocking: a blocking send could wait for a
  // receive that this same task has not yet reached. sent must stay unchanged until the wait on r.
  ASSERT_EQ(MPI_Isend(&sent, 1, MPI_INT, o.rank, 3, MPI_COMM_WORLD, &r), MPI_SUCCESS);
  // The receive count is an upper limit, not the amount expected. One int arrives, so the single
  // int got is large enough although the call names INT_MAX of them.
  EXPECT_EQ(MPI_Recv(&got, INT_MAX, MPI_INT, o.rank, 3, MPI_COMM_WORLD, &s), MPI_SUCCESS);
  EXPECT_EQ(MPI_Wait(&r, MPI_STATUS_IGNORE), MPI_SUCCESS);
  EXPECT_EQ(got, sent);
  // The status reports what arrived, so the count is 1 and not the INT_MAX that the receive
  // offered.
  EXPECT_EQ(MPI_Get_count(&s, MPI_INT, &n), MPI_SUCCESS);
  EXPECT_EQ(n, 1);
  // With MPI_PROC_NULL nothing is received, so the huge count must not lead to any access to buf.
  EXPECT_EQ(MPI_Recv(buf, INT_MAX, MPI_INT, MPI_PROC_NULL, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  // The type is released only after the last query that names it; MPI_Type_free also sets huge to
  // MPI_DATATYPE_NULL.
  EXPECT_EQ(MPI_Type_free(&huge), MPI_SUCCESS);

  // Count and datatype are fixed in these rows, so they are missing from the lists. The bad value
  // is always a handle, a rank, a tag, a root, an operator or a file offset, standing beside a
  // transfer of 17179869176 bytes.
  sweep({
      {"MPI_Send",
       {K::comm, K::dest, K::send_tag},
       [](const Args& a) { return MPI_Send(buf, INT_MAX, MPI_DOUBLE, a.rank, a.tag, a.comm); }},
      {"MPI_Isend",
       {K::comm, K::dest, K::send_tag},
       [](const Args& a) {
         MPI_Request r;
         return MPI_Isend(buf, INT_MAX, MPI_DOUBLE, a.rank, a.tag, a.comm, &r);
       }},
      {"MPI_Bcast",
       {K::comm, K::root},
       [](const Args& a) { return MPI_Bcast(buf, INT_MAX, MPI_DOUBLE, a.root, a.comm); }},
      {"MPI_Allreduce",
       {K::comm, K::op},
       [](const Args& a) { return MPI_Allreduce(buf, other, INT_MAX, MPI_DOUBLE, a.op, a.comm); }},
      {"MPI_Gather",
       {K::comm, K::root},
       [](const Args& a) {
         return MPI_Gather(buf, INT_MAX, MPI_DOUBLE, other, INT_MAX, MPI_DOUBLE, a.root, a.comm);
       }},
      {"MPI_Put",
       {K::win, K::dest},
       [](const Args& a) {
         // The origin and target both describe INT_MAX doubles, so the two sides agree with each
         // other and the mismatch of sizes cannot be the reason for a refusal.
         return MPI_Put(buf, INT_MAX, MPI_DOUBLE, a.rank, 0, INT_MAX, MPI_DOUBLE, a.win);
       }},
      {"MPI_File_write_at",
       {K::file, K::offset},
       [](const Args& a) {
         return MPI_File_write_at(a.file, a.offset, buf, INT_MAX, MPI_DOUBLE, MPI_STATUS_IGNORE);
       }},
  });
}

// Most rows put the request under test in a local handle or array before the call.
// MPI_Grequest_complete is the exception in its setup: it names Base::grequest, because MPI allows
// that call only on a generalized request, and lists K::not_grequest for requests of other sorts.
TEST_F(ArgumentSweep, Requests) {
  const std::vector<K> one = {K::request};
  const std::vector<K> one_completion = {K::request, K::one_status};
  sweep({
      {"MPI_Start", one,
       [](const Args& a) {
         // MPI_Start takes a pointer to the handle, and a is const, so the handle is copied first.
         // The copy also matters for MPI_Wait, MPI_Test and MPI_Request_free below, which may set
         // the handle to MPI_REQUEST_NULL: only the local changes, not the one in Args.
         MPI_Request r = a.request;
         return MPI_Start(&r);
       }},
      {"MPI_Startall",
       {K::request, K::count},
       [](const Args& a) {
         // The bad one first: the requests before the first bad one are started.
         MPI_Request rs[2] = {a.request, o.persistent};
         // A count of 1 is turned into 2 so that the call covers both entries of rs. Any other
         // count goes through untouched, so a count of -1, for example, would still reach
         // MPI_Startall as -1.
         return MPI_Startall(a.count == 1 ? 2 : a.count, rs);
       }},
      {"MPI_Wait", one_completion,
       [](const Args& a) {
         MPI_Request r = a.request;
         return MPI_Wait(&r, st(a));
       }},
      {"MPI_Test", one_completion,
       [](const Args& a) {
         MPI_Request r = a.request;
         int flag;
         return MPI_Test(&r, &flag, st(a));
       }},
      {"MPI_Request_free", one,
       [](const Args& a) {
         MPI_Request r = a.request;
         return MPI_Request_free(&r);
       }},
      {"MPI_Request_get_status", one_completion,
       [](const Args& a) {
         // This query takes the request by value and does not release it even when it is complete,
         // so no local copy is needed.
         int flag;
         return MPI_Request_get_status(a.request, &flag, st(a));
       }},
      {"MPI_Cancel", one,
       [](const Args& a) {
         MPI_Request r = a.request;
         return MPI_Cancel(&r);
       }},
      {"MPI_Waitany",
       {K::request, K::count, K::one_status},
       [](const Args& a) {
         // The request under test sits second, behind a null one that MPI_Waitany skips. With a
         // count of 1 the call would see only MPI_REQUEST_NULL and never look at a.request, which
         // is why 1 becomes 2 here and in the other array completions below.
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int index;
         return MPI_Waitany(a.count == 1 ? 2 : a.count, rs, &index, st(a));
       }},
      {"MPI_Testany",
       {K::request, K::count, K::one_status},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int index, flag;
         return MPI_Testany(a.count == 1 ? 2 : a.count, rs, &index, &flag, st(a));
       }},
      {"MPI_Waitall",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         // sts(a) stands for an array of statuses, not one. Since a count of 1 is raised to 2, an
         // array that is really written to must have room for two entries.
         return MPI_Waitall(a.count == 1 ? 2 : a.count, rs, sts(a));
       }},
      {"MPI_Testall",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int flag;
         return MPI_Testall(a.count == 1 ? 2 : a.count, rs, &flag, sts(a));
       }},
      {"MPI_Waitsome",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         // Up to two requests can complete, so indices needs as many entries as rs. If the arrays
         // grow, the 2 in the count expression has to grow with them.
         int outcount, indices[2];
         return MPI_Waitsome(a.count == 1 ? 2 : a.count, rs, &outcount, indices, sts(a));
       }},
      {"MPI_Testsome",
       {K::request, K::count, K::status_array},
       [](const Args& a) {
         MPI_Request rs[2] = {MPI_REQUEST_NULL, a.request};
         int outcount, indices[2];
         return MPI_Testsome(a.count == 1 ? 2 : a.count, rs, &outcount, indices, sts(a));
       }},
      {"MPI_Grequest_complete",
       {K::request, K::not_grequest},
       [](const Args& a) { return MPI_Grequest_complete(a.request); },
       Base::grequest},
      {"MPI_Status_set_elements",
       {K::type, K::count, K::status},
       [](const Args& a) { return MPI_Status_set_elements(st(a), a.type, a.count); }},
      {"MPI_Status_set_cancelled",
       {K::status},
       [](const Args& a) { return MPI_Status_set_cancelled(st(a), 1); }},
  });
}

TEST_F(ArgumentSweep, DatatypeConstructors) {
  // Constructors accept a type that has not been committed, so the rows here list K::type and not
  // the K::data_type used for transfers.
  const std::vector<K> built = {K::type, K::count};
  sweep({
      {"MPI_Type_contiguous", built,
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_contiguous(a.count, a.type, &t);
       }},
      {"MPI_Type_vector",
       {K::type, K::count, K::block},
       [](const Args& a) {
         MPI_Datatype t;
         // The stride is in extents of the old type here but in bytes in the two hvector forms
         // below. For a 4-byte int, a stride of 2 elements and a stride of 8 bytes give the same
         // layout.
         return MPI_Type_vector(a.count, a.block, 2, a.type, &t);
       }},
      {"MPI_Type_hvector",
       {K::type, K::count, K::block},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_hvector(a.count, a.block, 8, a.type, &t);
       }},
      {"MPI_Type_create_hvector",
       {K::type, K::count, K::block},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_hvector(a.count, a.block, 8, a.type, &t);
       }},
      {"MPI_Type_indexed",
       {K::type, K::count, K::block},
       [](const Args& a) {
         // The block length is an array entry here, so a.block is tested as a value that the
         // routine must read through a pointer. The arrays have one entry each, which matches a
         // count of 1.
         int blocks[1] = {a.block}, at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_indexed(a.count, blocks, at, a.type, &t);
       }},
      {"MPI_Type_hindexed",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         // The byte-displacement forms take MPI_Aint where MPI_Type_indexed takes int, so this
         // array cannot share its declaration with blocks.
         MPI_Aint at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_hindexed(a.count, blocks, at, a.type, &t);
       }},
      {"MPI_Type_create_hindexed",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_hindexed(a.count, blocks, at, a.type, &t);
       }},
      {"MPI_Type_create_indexed_block",
       {K::type, K::count, K::block},
       [](const Args& a) {
         // One block length applies to all the blocks, so a.block is passed directly and only the
         // displacements form an array.
         int at[1] = {0};
         MPI_Datatype t;
         return MPI_Type_create_indexed_block(a.count, a.block, at, a.type, &t);
       }},
      {"MPI_Type_struct",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         // A struct has one type per block, so the type under test is handed over inside an array.
         // The t declared on the same line is the result, not an input.
         MPI_Datatype ts[1] = {a.type}, t;
         return MPI_Type_struct(a.count, blocks, at, ts, &t);
       }},
      {"MPI_Type_create_struct",
       {K::type, K::count, K::block},
       [](const Args& a) {
         int blocks[1] = {a.block};
         MPI_Aint at[1] = {0};
         MPI_Datatype ts[1] = {a.type}, t;
         return MPI_Type_create_struct(a.count, blocks, at, ts, &t);
       }},
      {"MPI_Type_create_subarray", built,
       [](const Args& a) {
         // The slice takes 2 elements starting at index 1 of 4, that is elements 1 and 2, so it
         // lies inside the array. a.count serves as the number of dimensions, and with the value 1
         // it matches the one-entry arrays.
         int sizes[1] = {4}, subsizes[1] = {2}, starts[1] = {1};
         MPI_Datatype t;
         return MPI_Type_create_subarray(a.count, sizes, subsizes, starts, MPI_ORDER_C, a.type, &t);
       }},
      {"MPI_Type_create_darray",
       {K::type, K::count, K::rank},
       [](const Args& a) {
         // Eight elements are dealt in blocks over a one-dimensional grid. The product of psizes
         // has to equal the number of processes passed to the call, so both come from o.size,
         // leaving the type, the number of dimensions and the rank as the arguments under test.
         int gsizes[1] = {8}, distribs[1] = {MPI_DISTRIBUTE_BLOCK},
             dargs[1] = {MPI_DISTRIBUTE_DFLT_DARG}, psizes[1] = {o.size};
         MPI_Datatype t;
         return MPI_Type_create_darray(o.size, a.rank, a.count, gsizes, distribs, dargs, psizes,
                                       MPI_ORDER_C, a.type, &t);
       }},
      {"MPI_Type_create_resized",
       {K::type},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_resized(a.type, 0, 16, &t);
       }},
      {"MPI_Type_dup",
       {K::type},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_dup(a.type, &t);
       }},
      {"MPI_Type_create_f90_real",
       {K::precision},
       [](const Args& a) {
         MPI_Datatype t;
         // MPI lets either the precision or the range be MPI_UNDEFINED, but not both. With the
         // range left undefined, the precision alone decides whether a type can be found.
         return MPI_Type_create_f90_real(a.precision, MPI_UNDEFINED, &t);
       }},
      {"MPI_Type_create_f90_complex",
       {K::precision},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_f90_complex(a.precision, MPI_UNDEFINED, &t);
       }},
      {"MPI_Type_create_f90_integer",
       {K::precision},
       [](const Args& a) {
         MPI_Datatype t;
         return MPI_Type_create_f90_integer(a.precision, &t);
       }},
      {"MPI_Type_match_size",
       {K::precision},
       [](const Args& a) {
         MPI_Datatype t;
         // The same field is used as a size in bytes here, while in the rows above it is a number
         // of decimal digits. A value has to make sense, or be bad, under both readings.
         return MPI_Type_match_size(MPI_TYPECLASS_INTEGER, a.precision, &t);
       }},
  });
}

TEST_F(ArgumentSweep, DatatypeQueriesAndPacking) {
  const std::vector<K> t = {K::type};
  sweep({
      {"MPI_Type_commit", t,
       [](const Args& a) {
         MPI_Datatype d = a.type;
         return MPI_Type_commit(&d);
       }},
      {"MPI_Type_free",
       {K::freeable_type},
       [](const Args& a) {
         // Predefined types must not be freed, so this row has its own kind in place of K::type.
         // The copy takes the reset to MPI_DATATYPE_NULL.
         MPI_Datatype d = a.type;
         return MPI_Type_free(&d);
       }},
      {"MPI_Type_extent", t,
       [](const Args& a) {
         MPI_Aint e;
         return MPI_Type_extent(a.type, &e);
       }},
      {"MPI_Type_size", t,
       [](const Args& a) {
         int s;
         return MPI_Type_size(a.type, &s);
       }},
      {"MPI_Type_lb", t,
       [](const Args& a) {
         MPI_Aint d;
         return MPI_Type_lb(a.type, &d);
       }},
      {"MPI_Type_ub", t,
       [](const Args& a) {
         MPI_Aint d;
         return MPI_Type_ub(a.type, &d);
       }},
      {"MPI_Type_get_extent", t,
       [](const Args& a) {
         MPI_Aint lb, e;
         return MPI_Type_get_extent(a.type, &lb, &e);
       }},
      {"MPI_Type_get_true_extent", t,
       [](const Args& a) {
         MPI_Aint lb, e;
         return MPI_Type_get_true_extent(a.type, &lb, &e);
       }},
      {"MPI_Type_get_envelope", t,
       [](const Args& a) {
         int ni, na, nd, combiner;
         return MPI_Type_get_envelope(a.type, &ni, &na, &nd, &combiner);
       }},
      {"MPI_Type_get_contents",
       {K::type, K::count},
       [](const Args& a) {
         int ints[4];
         MPI_Aint addresses[4];
         MPI_Datatype ts[4];
         // A count of 1 becomes 4, the length of each of the three arrays, and other counts pass
         // through as they are. The one value n is used as the limit for integers, addresses and
         // types alike.
         const int n = a.count == 1 ? 4 : a.count;
         // MPI_Type_get_contents is an error on a predefined type, so MPI_INT is exchanged for
         // o.uncommitted, a type that has contents to return. Other handles, the bad ones
         // included, are passed on unchanged.
         return MPI_Type_get_contents(a.type == MPI_INT ? o.uncommitted : a.type, n, n, n, ints,
                                      addresses, ts);
       }},
      {"MPI_Type_set_name", t, [](const Args& a) { return MPI_Type_set_name(a.type, "name"); }},
      {"MPI_Type_get_name", t,
       [](const Args& a) {
         // The routine is not told the length of the buffer, so it must have the full
         // MPI_MAX_OBJECT_NAME characters.
         char name[MPI_MAX_OBJECT_NAME];
         int length;
         return MPI_Type_get_name(a.type, name, &length);
       }},
      {"MPI_Pack",
       {K::comm, K::data_type, K::count},
       [](const Args& a) {
         int position = 0;
         // The output size comes from sizeof other, which is right only while other is an array;
         // for a pointer it would give the size of the pointer.
         return MPI_Pack(buf, a.count, a.type, other, sizeof other, &position, a.comm);
       }},
      {"MPI_Unpack",
       {K::comm, K::data_type, K::count},
       [](const Args& a) {
         int position = 0;
         // The roles are reversed from MPI_Pack: other is the packed input and buf takes the
         // unpacked data.
         return MPI_Unpack(other, sizeof other, &position, buf, a.count, a.type, a.comm);
       }},
      {"MPI_Pack_size",
       {K::comm, K::data_type, K::count},
       [](const Args& a) {
         int s;
         return MPI_Pack_size(a.count, a.type, a.comm, &s);
       }},
      {"MPI_Pack_external",
       {K::data_type, K::count, K::datarep},
       [](const Args& a) {
         MPI_Aint position = 0;
         // A datarep of "native" is replaced by "external32", the representation these routines
         // are defined for, and any other string is passed as it is. The std::string makes ==
         // compare characters; between two char pointers it would compare addresses.
         return MPI_Pack_external(a.datarep == std::string("native") ? "external32" : a.datarep,
                                  buf, a.count, a.type, other, sizeof other, &position);
       }},
      {"MPI_Unpack_external",
       {K::data_type, K::count, K::datarep},
       [](const Args& a) {
         MPI_Aint position = 0;
         return MPI_Unpack_external(a.datarep == std::string("native") ? "external32" : a.datarep,
                                    other, sizeof other, &position, buf, a.count, a.type);
       }},
      {"MPI_Pack_external_size",
       {K::data_type, K::count, K::datarep},
       [](const Args& a) {
         MPI_Aint s;
         return MPI_Pack_external_size(
             a.datarep == std::string("native") ? "external32" : a.datarep, a.count, a.type, &s);
       }},
  });
}

TEST_F(ArgumentSweep, Collectives) {
  // These four lists differ only in the root and operator. Rows that reduce to a single task need
  // both, so MPI_Reduce spells out its own list.
  const std::vector<K> rooted = {K::comm, K::data_type, K::count, K::root};
  const std::vector<K> everyone = {K::comm, K::data_type, K::count};
  const std::vector<K> reducing = {K::comm, K::data_type, K::count, K::op};
  // A prefix reduction has no intercommunicator form.
  const std::vector<K> prefix = {K::comm, K::inter, K::data_type, K::count, K::op};
  sweep({
      {"MPI_Barrier", {K::comm}, [](const Args& a) { return MPI_Barrier(a.comm); }},
      {"MPI_Bcast", rooted,
       [](const Args& a) { return MPI_Bcast(buf, a.count, a.type, a.root, a.comm); }},
      {"MPI_Gather", rooted,
       [](const Args& a) {
         // The same count and type are used for sending and receiving, so the amounts agree
         // between tasks and a bad value shows on whichever side a task checks.
         return MPI_Gather(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm);
       }},
      {"MPI_Gatherv", rooted,
       [](const Args& a) {
         // The receive counts are an array, so the count under test is passed through filled() and
         // the displacements come from spaced(). The sending side takes a.count directly.
         return MPI_Gatherv(buf, a.count, a.type, other, filled(a.count), spaced(), a.type, a.root,
                            a.comm);
       }},
      {"MPI_Scatter", rooted,
       [](const Args& a) {
         return MPI_Scatter(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm);
       }},
      {"MPI_Scatterv", rooted,
       [](const Args& a) {
         return MPI_Scatterv(buf, filled(a.count), spaced(), a.type, other, a.count, a.type, a.root,
                             a.comm);
       }},
      {"MPI_Allgather", everyone,
       [](const Args& a) {
         return MPI_Allgather(buf, a.count, a.type, other, a.count, a.type, a.comm);
       }},
      {"MPI_Allgatherv", everyone,
       [](const Args& a) {
         return MPI_Allgatherv(buf, a.count, a.type, other, filled(a.count), spaced(), a.type,
                               a.comm);
       }},
      {"MPI_Alltoall", everyone,
       [](const Args& a) {
         return MPI_Alltoall(buf, a.count, a.type, other, a.count, a.type, a.comm);
       }},
      {"MPI_Alltoallv", everyone,
       [](const Args& a) {
         // The receive side names the counts and displs arrays directly. The call is given
         // pointers, so whatever filled() and spaced() write is in place before MPI reads it, in
         // whatever order the arguments are evaluated.
         return MPI_Alltoallv(buf, filled(a.count), spaced(), a.type, other, counts, displs, a.type,
                              a.comm);
       }},
      {"MPI_Alltoallw", everyone,
       [](const Args& a) {
         static int bytes[64];
         // MPI_Alltoallw counts displacements in bytes, not in extents, since each block may have
         // its own type. Block i starts at byte 4 * i, so block 3 starts at byte 12, which leaves
         // room for one 4-byte element per task. The array covers communicators of up to 64 tasks.
         for (int i = 0; i < 64; ++i) bytes[i] = 4 * i;
         return MPI_Alltoallw(buf, filled(a.count), bytes, typed(a.type), other, counts, bytes,
                              types, a.comm);
       }},
      {"MPI_Reduce",
       {K::comm, K::data_type, K::count, K::op, K::root},
       [](const Args& a) { return MPI_Reduce(buf, other, a.count, a.type, a.op, a.root, a.comm); }},
      {"MPI_Allreduce", reducing,
       [](const Args& a) { return MPI_Allreduce(buf, other, a.count, a.type, a.op, a.comm); }},
      {"MPI_Reduce_scatter", reducing,
       [](const Args& a) {
         // There is one receive count per task, and their sum is the length of the vector being
         // reduced, so buf must hold the blocks of all the tasks together.
         return MPI_Reduce_scatter(buf, other, filled(a.count), a.type, a.op, a.comm);
       }},
      {"MPI_Scan", prefix,
       [](const Args& a) { return MPI_Scan(buf, other, a.count, a.type, a.op, a.comm); }},
      {"MPI_Exscan", prefix,
       [](const Args& a) { return MPI_Exscan(buf, other, a.count, a.type, a.op, a.comm); }},
      {"MPI_Op_free",
       {K::freeable_op},
       [](const Args& a) {
         // MPI_Op_free sets the handle to MPI_OP_NULL, so it works on a copy. Predefined operators
         // such as MPI_SUM may not be freed, hence the separate kind.
         MPI_Op op = a.op;
         return MPI_Op_free(&op);
       }},
  });
}

// On an intercommunicator a root names a task of the other side, or is MPI_ROOT or MPI_PROC_NULL
// on the side that holds the root.
TEST_F(ArgumentSweep, IntercommunicatorRoots) {
  // The root is the only argument that varies. Base::inter on each row supplies the communicator,
  // and the count of 1 and MPI_INT are constants, so a refusal can only be about the root.
  const std::vector<K> rooted = {K::inter_root};
  sweep({
      {"MPI_Bcast", rooted,
       [](const Args& a) { return MPI_Bcast(buf, 1, MPI_INT, a.root, a.comm); }, Base::inter},
      {"MPI_Reduce", rooted,
       [](const Args& a) { return MPI_Reduce(buf, other, 1, MPI_INT, MPI_SUM, a.root, a.comm); },
       Base::inter},
      {"MPI_Gather", rooted,
       [](const Args& a) { return MPI_Gather(buf, 1, MPI_INT, other, 1, MPI_INT, a.root, a.comm); },
       Base::inter},
      {"MPI_Gatherv", rooted,
       [](const Args& a) {
         // The count array is filled with the same 1 that the sending side uses, so the two sides
         // describe equal blocks.
         return MPI_Gatherv(buf, 1, MPI_INT, other, filled(1), spaced(), MPI_INT, a.root, a.comm);
       },
       Base::inter},
      {"MPI_Scatter", rooted,
       [](const Args& a) {
         return MPI_Scatter(buf, 1, MPI_INT, other, 1, MPI_INT, a.root, a.comm);
       },
       Base::inter},
      {"MPI_Scatterv", rooted,
       [](const Args& a) {
         return MPI_Scatterv(buf, filled(1), spaced(), MPI_INT, other, 1, MPI_INT, a.root, a.comm);
       },
       Base::inter},
  });
}

// The other collectives on an intercommunicator refuse bad counts, datatypes and operators as
// they do on an intracommunicator.
TEST_F(ArgumentSweep, IntercommunicatorArguments) {
  // Neither the communicator nor the root is listed: Base::inter supplies the first, and the
  // MPI_Bcast row passes root 0, the first task of the other side. MPI_Scan and MPI_Exscan do not
  // appear, as they cannot run on such a communicator.
  const std::vector<K> data = {K::data_type, K::count};
  const std::vector<K> reducing = {K::data_type, K::count, K::op};
  sweep({
      {"MPI_Allgather", data,
       [](const Args& a) {
         return MPI_Allgather(buf, a.count, a.type, other, a.count, a.type, a.comm);
       },
       Base::inter},
      {"MPI_Allgatherv", data,
       [](const Args& a) {
         return MPI_Allgatherv(buf, a.count, a.type, other, filled(a.count), spaced(), a.type,
                               a.comm);
       },
       Base::inter},
      {"MPI_Alltoall", data,
       [](const Args& a) {
         return MPI_Alltoall(buf, a.count, a.type, other, a.count, a.type, a.comm);
       },
       Base::inter},
      {"MPI_Alltoallv", data,
       [](const Args& a) {
         return MPI_Alltoallv(buf, filled(a.count), spaced(), a.type, other, counts, displs, a.type,
                              a.comm);
       },
       Base::inter},
      {"MPI_Allreduce", reducing,
       [](const Args& a) { return MPI_Allreduce(buf, other, a.count, a.type, a.op, a.comm); },
       Base::inter},
      {"MPI_Reduce_scatter", reducing,
       [](const Args& a) {
         return MPI_Reduce_scatter(buf, other, filled(a.count), a.type, a.op, a.comm);
       },
       Base::inter},
      {"MPI_Bcast", data, [](const Args& a) { return MPI_Bcast(buf, a.count, a.type, 0, a.comm); },
       Base::inter},
  });
}

// At the develop level a nonblocking collective carries its argument error through the cross-task
// check that its schedule runs, and the completion reports it.
MPI_Request r;
// A start that fails returns its own code at once, because r may then hold no request to wait for.
// Otherwise the wait supplies the result, so an error found early and one found late look the same
// to the sweep. The start is an argument of this call, so r is written before the body runs. All
// the rows share r, which works because each operation is waited for before its lambda returns.
int finished(int rc) { return rc != MPI_SUCCESS ? rc : MPI_Wait(&r, MPI_STATUS_IGNORE); }

TEST_F(ArgumentSweep, NonblockingCollectives) {
  // The nonblocking forms have no intercommunicator form.
  const std::vector<K> rooted = {K::comm, K::inter, K::data_type, K::count, K::root};
  // K::inter stands in each list here, where the blocking table has it only for the prefix
  // reductions.
  const std::vector<K> everyone = {K::comm, K::inter, K::data_type, K::count};
  const std::vector<K> reducing = {K::comm, K::inter, K::data_type, K::count, K::op};
  sweep({
      {"MPE_Ibarrier",
       {K::comm, K::inter},
       [](const Args& a) { return finished(MPE_Ibarrier(a.comm, &r)); }},
      {"MPE_Ibcast", rooted,
       [](const Args& a) {
         return finished(MPE_Ibcast(buf, a.count, a.type, a.root, a.comm, &r));
       }},
      {"MPE_Igather", rooted,
       [](const Args& a) {
         return finished(
             MPE_Igather(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm, &r));
       }},
      {"MPE_Igatherv", rooted,
       [](const Args& a) {
         // The count and displacement arrays must stay unchanged until a nonblocking operation
         // completes. finished() waits inside the same lambda, so a later row cannot refill them
         // while this one is still running.
         return finished(MPE_Igatherv(buf, a.count, a.type, other, filled(a.count), spaced(),
                                      a.type, a.root, a.comm, &r));
       }},
      {"MPE_Iscatter", rooted,
       [](const Args& a) {
         return finished(
             MPE_Iscatter(buf, a.count, a.type, other, a.count, a.type, a.root, a.comm, &r));
       }},
      {"MPE_Iscatterv", rooted,
       [](const Args& a) {
         return finished(MPE_Iscatterv(buf, filled(a.count), spaced(), a.type, other, a.count,
                                       a.type, a.root, a.comm, &r));
       }},
      {"MPE_Iallgather", everyone,
       [](const Args& a) {
         return finished(MPE_Iallgather(buf, a.count, a.type, other, a.count, a.type, a.comm, &r));
       }},
      {"MPE_Iallgatherv", everyone,
       [](const Args& a) {
         return finished(MPE_Iallgatherv(buf, a.count, a.type, other, filled(a.count), spaced(),
                                         a.type, a.comm, &r));
       }},
      {"MPE_Ialltoall", everyone,
       [](const Args& a) {
         return finished(MPE_Ialltoall(buf, a.count, a.type, other, a.count, a.type, a.comm, &r));
       }},
      {"MPE_Ialltoallv", everyone,
       [](const Args& a) {
         return finished(MPE_Ialltoallv(buf, filled(a.count), spaced(), a.type, other, counts,
                                        displs, a.type, a.comm, &r));
       }},
      {"MPE_Ireduce",
       {K::comm, K::inter, K::data_type, K::count, K::op, K::root},
       [](const Args& a) {
         return finished(MPE_Ireduce(buf, other, a.count, a.type, a.op, a.root, a.comm, &r));
       }},
      {"MPE_Iallreduce", reducing,
       [](const Args& a) {
         return finished(MPE_Iallreduce(buf, other, a.count, a.type, a.op, a.comm, &r));
       }},
      {"MPE_Ireduce_scatter", reducing,
       [](const Args& a) {
         return finished(
             MPE_Ireduce_scatter(buf, other, filled(a.count), a.type, a.op, a.comm, &r));
       }},
      {"MPE_Iscan", reducing,
       [](const Args& a) {
         // The prefix reduction needs no list of its own in this table, since reducing already
         // includes K::inter.
         return finished(MPE_Iscan(buf, other, a.count, a.type, a.op, a.comm, &r));
       }},
  });
}

}  // namespace
}  // namespace argument_sweep
