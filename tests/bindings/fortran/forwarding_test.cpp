// Calls the Fortran entry points by their link names and checks what reaches the C routines,
// which the test defines itself in place of the library's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "mpi.h"

namespace {

// Holds the arguments that the C routines below last received. A routine writes just the fields it
// has arguments for, so a value from an earlier call stays until it is overwritten or `seen = {}`
// clears it.
struct Seen {
  const void* buffer = nullptr;
  const void* second = nullptr;
  int count = 0;
  MPI_Status* status = nullptr;
  std::vector<MPI_Aint> displacements;
};
Seen seen;
int result_to_give = MPI_SUCCESS;
// MPI_Waitsome gives it as the number of finished requests, MPI_Waitany as the index of the one.
int outcount_to_give = 0;

}  // namespace

extern "C" {
int MPI_Send(const void* buf, int count, MPI_Datatype, int, int, MPI_Comm) {
  seen.buffer = buf;
  seen.count = count;
  return result_to_give;
}
int MPI_Recv(void* buf, int count, MPI_Datatype, int, int, MPI_Comm, MPI_Status* status) {
  seen.buffer = buf;
  seen.count = count;
  seen.status = status;
  return result_to_give;
}
int MPI_Allreduce(const void* send, void* recv, int, MPI_Datatype, MPI_Op, MPI_Comm) {
  seen.buffer = send;
  seen.second = recv;
  return result_to_give;
}
int MPI_Waitsome(int, MPI_Request*, int* outcount, int indices[], MPI_Status*) {
  if (result_to_give == MPI_SUCCESS) {
    *outcount = outcount_to_give;
    for (int i = 0; i < outcount_to_give; ++i) indices[i] = i;
  }
  return result_to_give;
}
// A failed check writes no index; a failed request is named by its index.
int MPI_Waitany(int, MPI_Request*, int* index, MPI_Status*) {
  // Every code but MPI_ERR_COUNT writes the index, so a test can tell a failed request, which has
  // an index to convert, from a failed argument check, which has none.
  if (result_to_give != MPI_ERR_COUNT) *index = outcount_to_give;
  return result_to_give;
}
int MPI_Address(const void*, MPI_Aint* address) {
  *address = MPI_Aint{0x123456789};
  return MPI_SUCCESS;
}
int MPI_Type_struct(int count, const int*, const MPI_Aint* displacements, const MPI_Datatype*,
                    MPI_Datatype*) {
  // A negative count would make a range that ends before it begins; it is taken as 0 and leaves
  // the list empty.
  seen.displacements.assign(displacements, displacements + (count > 0 ? count : 0));
  seen.count = count;
  return count < 0 ? MPI_ERR_COUNT : MPI_SUCCESS;
}

// The link names a Fortran program reaches.
void send_upper(void*, const int*, const int*, const int*, const int*, const int*,
                int*) asm("MPI_SEND");
// The asm label sets the link name, so that names differing in case or underscores can each have a
// C++ identifier of their own.
void send_lower(void*, const int*, const int*, const int*, const int*, const int*,
                int*) asm("mpi_send_");
void send_profiling(void*, const int*, const int*, const int*, const int*, const int*,
                    int*) asm("pmpi_send__");
void recv_(void*, const int*, const int*, const int*, const int*, const int*, int*, int*);
void allreduce_(void*, void*, const int*, const int*, const int*, const int*,
                int*) asm("mpi_allreduce_");
void waitsome_(const int*, int*, int*, int*, int*, int*) asm("mpi_waitsome_");
void waitany_(const int*, int*, int*, int*, int*) asm("mpi_waitany_");
void address_(void*, int*, int*) asm("mpi_address_");
void type_struct_(const int*, int*, const int*, int*, int*, int*) asm("mpi_type_struct_");

// A sentinel is known by its address and not by its content, hence the array declarations: the
// bare name passes the address.
extern int fortran_bottom[1] asm("mpi_bottom_");
extern int fortran_bottom_upper[1] asm("MPI_BOTTOM");
extern int fortran_in_place[1] asm("mpi_in_place__");
extern int fortran_status_ignore[10] asm("MPI_STATUS_IGNORE_");
extern int fortran_statuses_ignore[10] asm("mpi_statuses_ignore");
}

void recv_(void* b, const int* c, const int* t, const int* s, const int* g, const int* m, int* st,
           int* e) asm("mpi_recv_");

namespace {

const int one = 1, zero = 0;

// MPI_ERR_TAG differs both from success and from the initial -1, so the check on `error` shows
// that the C result was really stored.
TEST(FortranForwarding, EveryLinkNameReachesTheCRoutineWithItsResult) {
  int data = 7, error = -1;
  for (auto* send : {&send_upper, &send_lower, &send_profiling}) {
    // Cleared for each name, or the buffer seen from the previous name would satisfy the checks.
    seen = {};
    result_to_give = MPI_ERR_TAG;
    send(&data, &one, &zero, &zero, &zero, &zero, &error);
    EXPECT_EQ(seen.buffer, &data);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(error, MPI_ERR_TAG);
  }
  result_to_give = MPI_SUCCESS;
}

TEST(FortranForwarding, SentinelsBecomeTheirCValuesUnderEverySpelling) {
  int error = -1;
  send_lower(fortran_bottom, &one, &zero, &zero, &zero, &zero, &error);
  EXPECT_EQ(seen.buffer, MPI_BOTTOM);
  send_lower(fortran_bottom_upper, &one, &zero, &zero, &zero, &zero, &error);
  EXPECT_EQ(seen.buffer, MPI_BOTTOM);
  int data = 0;
  recv_(&data, &one, &zero, &zero, &zero, &zero, fortran_status_ignore, &error);
  EXPECT_EQ(seen.status, MPI_STATUS_IGNORE);
  recv_(&data, &one, &zero, &zero, &zero, &zero, fortran_statuses_ignore, &error);
  EXPECT_EQ(seen.status, MPI_STATUSES_IGNORE);
  // A point-to-point buffer is never in place: the sentinel's address goes through.
  send_lower(fortran_in_place, &one, &zero, &zero, &zero, &zero, &error);
  EXPECT_EQ(seen.buffer, fortran_in_place);
  int result = 0;
  // The same address that passed unchanged through a send becomes MPI_IN_PLACE as the send buffer
  // of a collective call, while the receive buffer is passed as it is.
  allreduce_(fortran_in_place, &result, &one, &zero, &zero, &zero, &error);
  EXPECT_EQ(seen.buffer, MPI_IN_PLACE);
  EXPECT_EQ(seen.second, &result);
}

TEST(FortranForwarding, IndicesCountFromOneOnlyWhenCFilledThem) {
  // The -5 entries and the outcount of 99 show any write: adding one to the indices after a failed
  // call would turn a -5 into -4.
  int requests[3] = {}, indices[3] = {-5, -5, -5}, outcount = 99, error = -1;
  const int incount = 3;
  result_to_give = MPI_ERR_COUNT;  // a failed check leaves outcount as it was
  waitsome_(&incount, requests, &outcount, indices, fortran_statuses_ignore, &error);
  EXPECT_EQ(error, MPI_ERR_COUNT);
  EXPECT_THAT(indices, testing::ElementsAre(-5, -5, -5));
  result_to_give = MPI_SUCCESS;
  outcount_to_give = 2;
  // C reports two requests and writes 0 and 1, which come back as 1 and 2. The third entry lies
  // beyond outcount and keeps its -5.
  waitsome_(&incount, requests, &outcount, indices, fortran_statuses_ignore, &error);
  EXPECT_THAT(indices, testing::ElementsAre(1, 2, -5));
  struct Case {
    int result, c_index, fortran_index;
  };
  // MPI_UNDEFINED is no index and must not be shifted; 0 becomes 1, and 2 becomes 3 even though
  // the call returns an error.
  const Case cases[] = {
      {MPI_SUCCESS, MPI_UNDEFINED, MPI_UNDEFINED},
      {MPI_SUCCESS, 0, 1},
      {MPI_ERR_TRUNCATE, 2, 3},  // the request that failed
      {MPI_ERR_COUNT, 0, 42},    // a failed check leaves the variable alone
  };
  for (const Case& c : cases) {
    int index = 42;
    result_to_give = c.result;
    outcount_to_give = c.c_index;
    waitany_(&incount, requests, &index, fortran_status_ignore, &error);
    EXPECT_EQ(error, c.result);
    EXPECT_EQ(index, c.fortran_index) << c.result << " " << c.c_index;
  }
  result_to_give = MPI_SUCCESS;
}

TEST(FortranForwarding, FourByteAddressesKeepTheLowWordAndWidenWithTheirSign) {
  int address = 0, error = -1, data = 0;
  address_(&data, &address, &error);
  // MPI_Address gives 0x123456789, which needs 33 bits; the low 32 bits are 0x23456789.
  EXPECT_EQ(address, 0x23456789);
  int lengths[2] = {1, 1}, types[2] = {MPI_INT, MPI_INT}, newtype = 0;
  const int displacements[2] = {-8, 8};
  const int two = 2, negative = -1;
  type_struct_(&two, lengths, displacements, types, &newtype, &error);
  // The sign must survive the widening: -8 taken as unsigned would arrive as 4294967288.
  EXPECT_THAT(seen.displacements, testing::ElementsAre(-8, 8));
  // A count C refuses reaches C, which reports it; the handle is left null.
  type_struct_(&negative, lengths, displacements, types, &newtype, &error);
  EXPECT_EQ(error, MPI_ERR_COUNT);
  EXPECT_EQ(newtype, MPI_DATATYPE_NULL);
}

}  // namespace
