// MPI_Pack of a strided vector of doubles and of one face of a 3-D array of doubles, each against
// the loop that copies the same elements by hand.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mpi/core/handle_table.h"
#include "mpi/datatype/predefined_types.h"
#include "mpi/datatype/type_calls.h"
#include "tests/mpi/comm/fake_core.h"

namespace {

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

void PackStridedVector(benchmark::State& state) {
  start();
  std::vector<double> in(2 * vector_count, 1.5);
  std::vector<char> out(sizeof(double) * vector_count);
  int type;
  mpi::type_vector(vector_count, 1, 2, MPI_DOUBLE, &type);
  mpi::type_commit(&type);
  for (auto _ : state) {
    int position = 0;
    mpi::pack(in.data(), 1, type, out.data(), int(out.size()), &position, MPI_COMM_WORLD);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}

void HandStridedVector(benchmark::State& state) {
  std::vector<double> in(2 * vector_count, 1.5);
  std::vector<double> out(vector_count);
  for (auto _ : state) {
    for (int i = 0; i < vector_count; ++i) out[i] = in[2 * i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(sizeof(double)) * vector_count);
}

void PackSubarrayFace(benchmark::State& state) {
  start();
  std::vector<double> in(edge * edge * edge, 2.5);
  std::vector<char> out(sizeof(double) * edge * edge);
  const int sizes[] = {edge, edge, edge}, subsizes[] = {edge, edge, 1}, starts[] = {0, 0, 1};
  int type;
  mpi::type_create_subarray(3, sizes, subsizes, starts, MPI_ORDER_C, MPI_DOUBLE, &type);
  mpi::type_commit(&type);
  for (auto _ : state) {
    int position = 0;
    mpi::pack(in.data(), 1, type, out.data(), int(out.size()), &position, MPI_COMM_WORLD);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}

void HandSubarrayFace(benchmark::State& state) {
  std::vector<double> in(edge * edge * edge, 2.5);
  std::vector<double> out(edge * edge);
  for (auto _ : state) {
    for (int i = 0; i < edge; ++i)
      for (int j = 0; j < edge; ++j) out[i * edge + j] = in[(i * edge + j) * edge + 1];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(sizeof(double)) * edge * edge);
}

BENCHMARK(PackStridedVector);
BENCHMARK(HandStridedVector);
BENCHMARK(PackSubarrayFace);
BENCHMARK(HandSubarrayFace);

}  // namespace

BENCHMARK_MAIN();
