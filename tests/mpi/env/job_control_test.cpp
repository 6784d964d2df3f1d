// The job-control calls as a program uses them, from C and through the Fortran forms: the
// bandwidth counters, statistics written to a stream or a descriptor, the interrupt delay, and who
// owns interrupt mode once the program has switched it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mpi.h"

extern "C" {
// Declared by hand, some with and some without the trailing underscore. Arguments go by address,
// as Fortran passes them, and the result also comes back through `rc`.
int mp_queryintr(int* rc);
int mp_queryintrdelay_(int* rc);
int mp_setintrdelay(int* delay, int* rc);
int mp_statistics_write_(int* descriptor, int* rc);
int mp_bandwidth(int* handle, int* mode, std::int64_t* first, std::int64_t* second,
                 std::int64_t* seconds, std::int32_t* microseconds, int* rc);
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Needs MPI to be running already, as no test here starts it.
int rank_() {
  int r;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size_() {
  int n;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// What `work` writes to descriptor `fd` (standard output or error) while it runs.
std::string written_to(int fd, const std::function<void()>& work) {
  // Sends out what was buffered earlier, so that it does not end up in the captured text.
  std::fflush(nullptr);
  std::FILE* sink = std::tmpfile();
  const int saved = dup(fd);
  dup2(fileno(sink), fd);
  work();
  // Output of `work` may still sit in stdio buffers; it must be flushed while `fd` still leads to
  // the sink.
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string text;
  // The redirected descriptor shares its file position with the sink, which now stands at the end
  // of the text.
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) text += char(c);
  std::fclose(sink);
  return text;
}

// Swaps `bytes` between tasks 0 and 1 (task 0 with itself when alone).
void exchange(std::size_t bytes) {
  std::vector<char> data(bytes, 'x');
  // 1 % size is 0 for a single task, which makes it its own partner, and 1 otherwise. Use it with
  // at most two tasks: a third would also address task 0, which swaps only with task 1.
  const int peer = rank_() == 0 ? 1 % size_() : 0;
  MPI_Sendrecv_replace(data.data(), int(bytes), MPI_CHAR, peer, 7, peer, 7, MPI_COMM_WORLD,
                       MPI_STATUS_IGNORE);
}

TEST(Bandwidth, AnUnknownModeIsRefusedAndLeavesTheResultAlone) {
  for (int mode : {0, 3, -1}) {
    // Four different values, so that a changed or swapped field is noticed.
    mpc_bandwidth_t r{11, 22, 33, 44};
    EXPECT_EQ(mpc_bandwidth(0, mode, &r), -1) << mode;
    EXPECT_EQ(r.first_bytes, 11);
    EXPECT_EQ(r.second_bytes, 22);
    EXPECT_EQ(r.seconds, 33);
    EXPECT_EQ(r.microseconds, 44);
  }
  int handle = 0, mode = 3, rc = 0;
  std::int64_t first = 1, second = 2, seconds = 3;
  std::int32_t microseconds = 4;
  EXPECT_EQ(mp_bandwidth(&handle, &mode, &first, &second, &seconds, &microseconds, &rc), -1);
  EXPECT_EQ(rc, -1);
  // The sum is 10 only if the refused call left the outputs as they were.
  EXPECT_EQ(first + second + seconds + microseconds, 1 + 2 + 3 + 4);
}

TEST(Bandwidth, TheOwnTransportsCountersGrowWithTheTrafficAndCarryTheTime) {
  mpc_bandwidth_t before{}, after{};
  ASSERT_EQ(mpc_bandwidth(-1, 2, &before), 0);
  constexpr std::size_t bytes = 1 << 20;
  exchange(bytes);
  timeval now{};
  gettimeofday(&now, nullptr);
  ASSERT_EQ(mpc_bandwidth(-1, 2, &after), 0);
  // At least, not exactly: other traffic may be counted too. Each side sends and receives the same
  // amount, so both counters must grow by the full size.
  EXPECT_GE(after.first_bytes - before.first_bytes, std::int64_t(bytes));
  EXPECT_GE(after.second_bytes - before.second_bytes, std::int64_t(bytes));
  // One second of slack, because the clock may pass into the next second between the two readings.
  EXPECT_LE(std::abs(after.seconds - now.tv_sec), 1);
  EXPECT_GE(after.microseconds, 0);
  EXPECT_LT(after.microseconds, 1000000);
}

TEST(Statistics, AreWrittenToTheGivenStream) {
  const std::string out =
      written_to(STDERR_FILENO, [] { EXPECT_GE(mpc_statistics_write(stderr), 0); });
  EXPECT_THAT(out, HasSubstr("statistics"));
  EXPECT_THAT(out, HasSubstr("VORN: Tot_data_sent="));
  // The function's name in the output would mean that an error message was printed.
  EXPECT_THAT(out, Not(HasSubstr("mp_statistics_write"))) << "a full success reported as a failure";
}

TEST(Statistics, TheFortranFormWritesToItsDescriptorAndLeavesItOpen) {
  std::FILE* file = std::tmpfile();
  int descriptor = fileno(file), rc = -99;
  // Standard output is captured to show that the statistics do not go there when the descriptor is
  // valid.
  const std::string out =
      written_to(STDOUT_FILENO, [&] { mp_statistics_write_(&descriptor, &rc); });
  EXPECT_GE(rc, 0);
  EXPECT_THAT(out, Not(HasSubstr("Tot_data_sent")));
  EXPECT_NE(fcntl(descriptor, F_GETFD), -1) << "the caller's descriptor was closed";
  // The text was written through the descriptor, so the stream has to go back to the start before
  // reading.
  std::rewind(file);
  char line[256] = {};
  std::string text;
  while (std::fgets(line, sizeof line, file)) text += line;
  std::fclose(file);
  EXPECT_THAT(text, HasSubstr("VORN: Tot_data_sent="));
}

TEST(Statistics, AClosedDescriptorWritesToStandardOutput) {
  int descriptor = dup(STDERR_FILENO), rc = -99;
  close(descriptor);
  const std::string out =
      written_to(STDOUT_FILENO, [&] { mp_statistics_write_(&descriptor, &rc); });
  EXPECT_GE(rc, 0);
  EXPECT_THAT(out, HasSubstr("VORN: Tot_data_sent="));
}

TEST(Statistics, ZeroingNeedsCountingAndClearsTheCounters) {
  // Creates some traffic first, so that the zero found after clearing means something.
  exchange(64);
  int rc = 0;
  const std::string err = written_to(STDERR_FILENO, [&] { rc = mpc_statistics_zero(); });
  // The outcome depends on how the program was started. Without MP_STATISTICS zeroing is refused
  // with a message naming the call; with it the call is silent and the send counter reads 0
  // afterwards.
  if (!getenv("MP_STATISTICS")) {
    EXPECT_EQ(rc, -1) << "nothing is counted";
    EXPECT_THAT(err, HasSubstr("mp_statistics_zero"));
    return;
  }
  EXPECT_GE(rc, 0);
  EXPECT_THAT(err, Not(HasSubstr("mp_statistics_zero")));
  const std::string out = written_to(STDERR_FILENO, [] { mpc_statistics_write(stderr); });
  EXPECT_THAT(out, HasSubstr("TAVO: sends = 0\n"));
}

TEST(InterruptDelay, ANegativeDelayIsReportedWithItsValue) {
  std::string err = written_to(STDERR_FILENO, [] { EXPECT_EQ(mpc_setintrdelay(-5), -1); });
  EXPECT_THAT(err, HasSubstr("309"));
  EXPECT_THAT(err, HasSubstr("mp_setintrdelay"));
  EXPECT_THAT(err, HasSubstr("-5"));

  int delay = 40, rc = -99;
  err = written_to(STDERR_FILENO, [&] { EXPECT_EQ(mp_setintrdelay(&delay, &rc), 0); });
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(err, Not(HasSubstr("309")));
  // The delay of 40 is accepted, yet both query forms are expected to go on returning 0.
  EXPECT_EQ(mpc_queryintrdelay(), 0);
  rc = -99;
  EXPECT_EQ(mp_queryintrdelay_(&rc), 0);
  EXPECT_EQ(rc, 0);
}

// Runs last in its program: once the program has switched interrupt mode, it keeps it.
TEST(InterruptMode, IsTheLibrarysUntilTheProgramSwitchesIt) {
  // The checks below start from a mode the program has not touched, which this variable rules out.
  if (getenv("MP_CSS_INTERRUPT")) GTEST_SKIP() << "the program owns interrupt mode from the start";
  int word = 0;
  MPI_Win win;
  ASSERT_EQ(mpc_queryintr(), 0);
  ASSERT_EQ(MPI_Win_create(&word, sizeof word, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win), 0);
  EXPECT_EQ(mpc_queryintr(), 1) << "a window needs the transport's own threads";
  ASSERT_EQ(MPI_Win_free(&win), 0);
  // Freeing the window takes back what creating it had switched on.
  EXPECT_EQ(mpc_queryintr(), 0);

  // Interrupts are already off, so this changes no setting, but it counts as the program's own
  // choice, and the next window must leave the mode alone.
  ASSERT_EQ(mpc_disableintr(), 0);
  ASSERT_EQ(MPI_Win_create(&word, sizeof word, 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win), 0);
  EXPECT_EQ(mpc_queryintr(), 0) << "the program switched interrupt mode, the window must not";
  // Messages must still get through with a window open and interrupts off.
  exchange(64);
  ASSERT_EQ(MPI_Win_free(&win), 0);
  ASSERT_EQ(mpc_enableintr(), 0);
  int rc = -99;
  // The Fortran form gives the mode both as its return value and through `rc`.
  EXPECT_EQ(mp_queryintr(&rc), 1);
  EXPECT_EQ(rc, 1);
  ASSERT_EQ(mpc_disableintr(), 0);
  EXPECT_EQ(mpc_queryintr(), 0);
}

}  // namespace
