// A message past 2 GiB, counted in items of 1 MiB so that the count fits an int, arrives whole.
#include <gmock/gmock.h>

#include <cstdint>
#include <vector>

#include "mpi.h"

namespace {

constexpr int mib = 1 << 20;
constexpr int items = 2049;  // 2 GiB and 1 MiB
constexpr std::size_t bytes = std::size_t(items) * mib;

unsigned char pattern(std::size_t i) { return static_cast<unsigned char>((i * 7 + i / mib) % 251); }

TEST(LargeMessage, PastTwoGibibytesArrivesWhole) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  ASSERT_EQ(n, 2);
  MPI_Datatype block;
  MPI_Type_contiguous(mib, MPI_BYTE, &block);
  MPI_Type_commit(&block);
  std::vector<unsigned char> buffer(bytes);
  if (me == 0) {
    for (std::size_t i = 0; i < bytes; ++i) buffer[i] = pattern(i);
    ASSERT_EQ(MPI_Send(buffer.data(), items, block, 1, 8, MPI_COMM_WORLD), MPI_SUCCESS);
  } else {
    MPI_Status status;
    ASSERT_EQ(MPI_Recv(buffer.data(), items, block, 0, 8, MPI_COMM_WORLD, &status), MPI_SUCCESS);
    int count = -1;
    MPI_Get_count(&status, block, &count);
    EXPECT_EQ(count, items);
    EXPECT_EQ(status.count, std::int64_t(bytes));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes; ++i) wrong += buffer[i] != pattern(i);
    EXPECT_EQ(wrong, 0u);
  }
  MPI_Type_free(&block);
}

}  // namespace
