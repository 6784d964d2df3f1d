// What the develop level turns off. At the minimum level MPI_Send and MPI_Recv skip their argument
// checks and nothing else does: the other sends and receives, the probe and the completion calls
// still refuse bad arguments and leave the library usable.
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

#include "mpi.h"
#include "tests/harness/mpi_helpers.h"

namespace {

using harness::class_of;

bool at_minimum_level() {
  const char* level = std::getenv("MP_ZAMDEVELOP");
  return level != nullptr && (std::strcmp(level, "MIN") == 0 || std::strcmp(level, "MINIMUM") == 0);
}

class DevelopLevel : public testing::Test {
 protected:
  void SetUp() override {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  }
  void TearDown() override { MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL); }
  int rank_ = 0, size_ = 1;
};

// A tag one past MPI_TAG_UB is harmless to carry: at the minimum level it travels, elsewhere it is
// refused before anything is sent.
TEST_F(DevelopLevel, OnlySendAndRecvSkipTheirChecksAtTheMinimum) {
  int* upper = nullptr;
  int flag = 0;
  MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &upper, &flag);
  ASSERT_TRUE(flag);
  const int tag = *upper + 1;
  const int right = (rank_ + 1) % size_, left = (rank_ + size_ - 1) % size_;
  const int out = 100 + rank_;
  int in = -1;

  if (at_minimum_level()) {
    // Odd tasks receive first, so the ring unwinds even when every send waits for its receiver.
    if (rank_ % 2 == 0) {
      EXPECT_EQ(MPI_Send(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD), MPI_SUCCESS);
      EXPECT_EQ(MPI_Recv(&in, 1, MPI_INT, left, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                MPI_SUCCESS);
    } else {
      EXPECT_EQ(MPI_Recv(&in, 1, MPI_INT, left, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE),
                MPI_SUCCESS);
      EXPECT_EQ(MPI_Send(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD), MPI_SUCCESS);
    }
    EXPECT_EQ(in, 100 + left);
  } else {
    EXPECT_EQ(class_of(MPI_Send(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD)), MPI_ERR_TAG);
    EXPECT_EQ(class_of(MPI_Recv(&in, 1, MPI_INT, left, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE)),
              MPI_ERR_TAG);
  }

  MPI_Request r = MPI_REQUEST_NULL;
  EXPECT_EQ(class_of(MPI_Isend(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD, &r)), MPI_ERR_TAG);
  EXPECT_EQ(r, MPI_REQUEST_NULL);
  EXPECT_EQ(class_of(MPI_Irecv(&in, 1, MPI_INT, left, tag, MPI_COMM_WORLD, &r)), MPI_ERR_TAG);
  EXPECT_EQ(class_of(MPI_Ssend(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD)), MPI_ERR_TAG);
  EXPECT_EQ(class_of(MPI_Rsend(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD)), MPI_ERR_TAG);
  EXPECT_EQ(class_of(MPI_Send_init(&out, 1, MPI_INT, right, tag, MPI_COMM_WORLD, &r)), MPI_ERR_TAG);
  EXPECT_EQ(class_of(MPI_Iprobe(left, tag, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE)), MPI_ERR_TAG);
  EXPECT_EQ(class_of(MPI_Isend(&out, -1, MPI_INT, right, 1, MPI_COMM_WORLD, &r)), MPI_ERR_COUNT);
  EXPECT_EQ(class_of(MPI_Isend(&out, 1, MPI_INT, size_, 1, MPI_COMM_WORLD, &r)), MPI_ERR_RANK);
  EXPECT_EQ(class_of(MPI_Sendrecv(&out, 1, MPI_INT, right, tag, &in, 1, MPI_INT, left, 1,
                                  MPI_COMM_WORLD, MPI_STATUS_IGNORE)),
            MPI_ERR_TAG);

  // Still usable: an ordinary exchange round the ring.
  in = -1;
  EXPECT_EQ(MPI_Sendrecv(&out, 1, MPI_INT, right, 2, &in, 1, MPI_INT, left, 2, MPI_COMM_WORLD,
                         MPI_STATUS_IGNORE),
            MPI_SUCCESS);
  EXPECT_EQ(in, 100 + left);
}

}  // namespace
