// A message past 2 GiB, counted in items of 1 MiB so that the count fits an int, arrives whole,
// also when the replacing exchange packs a layout with gaps into one copy of that size.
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

// Each item is 1 MiB of data and a gap, so the exchange packs the data aside: the packed copy of
// more than 2 GiB goes whole, and the partner's data land in the same layout, the gaps untouched.
TEST(LargeMessage, ReplacingPastTwoGibibytesWithGapsArrivesWhole) {
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  ASSERT_EQ(n, 2);
  constexpr int gap = 64;
  constexpr std::size_t stride = std::size_t(mib) + gap;
  MPI_Datatype block, spaced;
  MPI_Type_contiguous(mib, MPI_BYTE, &block);
  MPI_Type_create_resized(block, 0, MPI_Aint(stride), &spaced);
  MPI_Type_commit(&spaced);
  const auto data_of = [](int task, std::size_t i) {
    return static_cast<unsigned char>(pattern(i) + 1 + task);
  };
  constexpr unsigned char untouched = 0xee;
  std::vector<unsigned char> buffer(std::size_t(items) * stride, untouched);
  for (std::size_t i = 0; i < bytes; ++i) buffer[i / mib * stride + i % mib] = data_of(me, i);
  MPI_Status status;
  const int other = 1 - me;
  ASSERT_EQ(MPI_Sendrecv_replace(buffer.data(), items, spaced, other, 9, other, 9, MPI_COMM_WORLD,
                                 &status),
            MPI_SUCCESS);
  EXPECT_EQ(status.count, std::int64_t(bytes));
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    wrong += buffer[i / mib * stride + i % mib] != data_of(other, i);
  EXPECT_EQ(wrong, 0u);
  std::size_t gaps_written = 0;
  for (std::size_t k = 0; k < std::size_t(items); ++k)
    for (std::size_t j = mib; j < stride; ++j) gaps_written += buffer[k * stride + j] != untouched;
  EXPECT_EQ(gaps_written, 0u);
  MPI_Type_free(&spaced);
  MPI_Type_free(&block);
}

}  // namespace
