// One-sided transfers against the sends that would carry the same data, between two tasks: a
// stream of large puts in one fence epoch against as many sends and one acknowledgement, and a
// thousand small puts against a thousand small sends. Prints one line for each pair.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mpi.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Task 0 sends `count` messages of `bytes` to task 1, which acknowledges the last.
double sends(int me, std::vector<char>& buffer, std::size_t bytes, int count) {
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  char ack = 0;
  for (int k = 0; k < count; ++k) {
    if (me == 0) MPI_Send(buffer.data(), int(bytes), MPI_BYTE, 1, 1, MPI_COMM_WORLD);
    if (me == 1)
      MPI_Recv(buffer.data(), int(bytes), MPI_BYTE, 0, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  if (me == 1) MPI_Send(&ack, 1, MPI_BYTE, 0, 2, MPI_COMM_WORLD);
  if (me == 0) MPI_Recv(&ack, 1, MPI_BYTE, 1, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return seconds_since(start);
}

// Task 0 puts `count` blocks of `bytes` into task 1's window in one epoch; the closing fence
// is the acknowledgement.
double puts(int me, std::vector<char>& buffer, MPI_Win win, std::size_t bytes, int count) {
  MPI_Win_fence(0, win);
  MPI_Barrier(MPI_COMM_WORLD);
  const auto start = Clock::now();
  if (me == 0)
    for (int k = 0; k < count; ++k)
      MPI_Put(buffer.data(), int(bytes), MPI_BYTE, 1, MPI_Aint(k % 2 * bytes), int(bytes), MPI_BYTE,
              win);
  MPI_Win_fence(0, win);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int me, n;
  MPI_Comm_rank(MPI_COMM_WORLD, &me);
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  if (n != 2) {
    if (me == 0) std::fprintf(stderr, "one_sided_bench runs on two tasks\n");
    MPI_Finalize();
    return 1;
  }
  constexpr std::size_t large = 4 << 20;
  std::vector<char> buffer(2 * large, 1), window(2 * large, 0);
  MPI_Win win;
  MPI_Win_create(window.data(), MPI_Aint(window.size()), 1, MPI_INFO_NULL, MPI_COMM_WORLD, &win);

  struct Row {
    const char* what;
    std::size_t bytes;
    int count;
  } rows[] = {{"4 MiB", large, 20}, {"8 B", 8, 1000}};
  for (const Row& r : rows) {
    sends(me, buffer, r.bytes, r.count);  // warm up both paths
    puts(me, buffer, win, r.bytes, r.count);
    double best_send = 1e30, best_put = 1e30;
    for (int round = 0; round < 5; ++round) {
      best_send = std::min(best_send, sends(me, buffer, r.bytes, r.count));
      best_put = std::min(best_put, puts(me, buffer, win, r.bytes, r.count));
    }
    if (me == 0) {
      const double mb = double(r.bytes) * r.count / 1e6;
      std::printf(
          "%-6s x %4d  send %9.1f us  %8.1f MB/s   put %9.1f us  %8.1f MB/s   put/send "
          "speed %.2f\n",
          r.what, r.count, best_send * 1e6, mb / best_send, best_put * 1e6, mb / best_put,
          best_send / best_put);
    }
  }
  MPI_Win_free(&win);
  MPI_Finalize();
  return 0;
}
