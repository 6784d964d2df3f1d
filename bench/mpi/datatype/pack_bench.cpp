// MPI_Pack and MPI_Unpack of a strided vector of doubles and of one face of a 3-D array of
// doubles, each timed beside the loop that copies the same elements by hand in the same process.
// Every line reports both times and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "mpi/core/handle_table.h"
#include "mpi/datatype/predefined_types.h"
#include "mpi/datatype/type_calls.h"
#include "tests/mpi/comm/fake_core.h"

namespace {

using Clock = std::chrono::steady_clock;

void start() {
  static const bool started = [] {
    mpi::reset_handle_tables();
    fake::start(1, 0);
    mpi::_make_types();
    mpi::mark_predefined();
    return true;
  }();
  (void)started;
}

constexpr int vector_count = 1 << 16;  // every other double of 128 Ki
constexpr int edge = 64;               // the array is edge^3 doubles; the face holds x = 1
constexpr int face = edge * edge;
constexpr int repeats = 10;  // calls per timing, so that the clock's cost stays out of it

void report(benchmark::State& state, const char* ours_name, double ours, const char* limit_name,
            double limit, double ratio) {
  state.counters[ours_name] = ours;
  state.counters[limit_name] = limit;
  state.counters["ratio"] = ratio;
}

// Times `ours` and `hand` alternately and reports microseconds per call of each.
template <class Ours, class Hand>
void compare(benchmark::State& state, const char* ours_name, Ours ours, Hand hand) {
  double ours_s = 0, hand_s = 0;
  ours();
  hand();
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int r = 0; r < repeats; ++r) hand();
    const auto t1 = Clock::now();
    for (int r = 0; r < repeats; ++r) ours();
    const auto t2 = Clock::now();
    hand_s += std::chrono::duration<double>(t1 - t0).count();
    ours_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double calls = double(state.iterations()) * repeats;
  report(state, ours_name, ours_s * 1e6 / calls, "loop_us", hand_s * 1e6 / calls, ours_s / hand_s);
}

int strided_vector() {
  int type;
  mpi::type_vector(vector_count, 1, 2, MPI_DOUBLE, &type);
  mpi::type_commit(&type);
  return type;
}

int subarray_face() {
  const int sizes[] = {edge, edge, edge}, subsizes[] = {edge, edge, 1}, starts[] = {0, 0, 1};
  int type;
  mpi::type_create_subarray(3, sizes, subsizes, starts, MPI_ORDER_C, MPI_DOUBLE, &type);
  mpi::type_commit(&type);
  return type;
}

void PackStridedVector(benchmark::State& state) {
  start();
  static const int type = strided_vector();
  std::vector<double> in(2 * vector_count, 1.5), out(vector_count);
  compare(
      state, "pack_us",
      [&] {
        int position = 0;
        mpi::pack(in.data(), 1, type, out.data(), int(sizeof(double) * out.size()), &position,
                  MPI_COMM_WORLD);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < vector_count; ++i) out[i] = in[2 * i];
        benchmark::ClobberMemory();
      });
}

void UnpackStridedVector(benchmark::State& state) {
  start();
  static const int type = strided_vector();
  std::vector<double> in(vector_count, 1.5), out(2 * vector_count);
  compare(
      state, "unpack_us",
      [&] {
        int position = 0;
        mpi::unpack(in.data(), int(sizeof(double) * in.size()), &position, out.data(), 1, type,
                    MPI_COMM_WORLD);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < vector_count; ++i) out[2 * i] = in[i];
        benchmark::ClobberMemory();
      });
}

void PackSubarrayFace(benchmark::State& state) {
  start();
  static const int type = subarray_face();
  std::vector<double> in(edge * face, 2.5), out(face);
  compare(
      state, "pack_us",
      [&] {
        int position = 0;
        mpi::pack(in.data(), 1, type, out.data(), int(sizeof(double) * out.size()), &position,
                  MPI_COMM_WORLD);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < edge; ++i)
          for (int j = 0; j < edge; ++j) out[i * edge + j] = in[(i * edge + j) * edge + 1];
        benchmark::ClobberMemory();
      });
}

void UnpackSubarrayFace(benchmark::State& state) {
  start();
  static const int type = subarray_face();
  std::vector<double> in(face, 2.5), out(edge * face);
  compare(
      state, "unpack_us",
      [&] {
        int position = 0;
        mpi::unpack(in.data(), int(sizeof(double) * in.size()), &position, out.data(), 1, type,
                    MPI_COMM_WORLD);
        benchmark::ClobberMemory();
      },
      [&] {
        for (int i = 0; i < edge; ++i)
          for (int j = 0; j < edge; ++j) out[(i * edge + j) * edge + 1] = in[i * edge + j];
        benchmark::ClobberMemory();
      });
}

BENCHMARK(PackStridedVector)->Iterations(200);
BENCHMARK(UnpackStridedVector)->Iterations(200);
BENCHMARK(PackSubarrayFace)->Iterations(500);
BENCHMARK(UnpackSubarrayFace)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
