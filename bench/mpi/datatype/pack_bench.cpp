// MPI_Pack and MPI_Unpack of a strided vector of doubles and of one face of a 3-D array of
// doubles, and packing of many small vectors and of an irregular index, each timed beside the
// loop that copies the same elements by hand in the same process. Every line reports both times
// and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/limit_report.h"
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

// The bound that the ratio ours / hand loop must keep; 0 where the row is shown for reference.
constexpr double pack_bound = 1.5;
constexpr double no_bound = 0;

// Times `ours` and `hand` alternately and reports microseconds per call of each.
template <class Ours, class Hand>
void compare(benchmark::State& state, double bound, Ours ours, Hand hand) {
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
  bench::report(state, "us; hand loop", ours_s * 1e6 / calls, hand_s * 1e6 / calls,
                bench::Bound::at_most, bound);
}

// Our side of a row: `items` items of `type` packed from `in` into all of `out`.
auto packing(int type, int items, const std::vector<double>& in, std::vector<double>& out) {
  return [type, items, &in, &out] {
    int position = 0;
    mpi::pack(in.data(), items, type, out.data(), int(sizeof(double) * out.size()), &position,
              MPI_COMM_WORLD);
    benchmark::ClobberMemory();
  };
}

// Our side of a row: all of `in` unpacked into one item of `type` in `out`.
auto unpacking(int type, const std::vector<double>& in, std::vector<double>& out) {
  return [type, &in, &out] {
    int position = 0;
    mpi::unpack(in.data(), int(sizeof(double) * in.size()), &position, out.data(), 1, type,
                MPI_COMM_WORLD);
    benchmark::ClobberMemory();
  };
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
  compare(state, pack_bound, packing(type, 1, in, out), [&] {
    for (int i = 0; i < vector_count; ++i) out[i] = in[2 * i];
    benchmark::ClobberMemory();
  });
}

void UnpackStridedVector(benchmark::State& state) {
  start();
  static const int type = strided_vector();
  std::vector<double> in(vector_count, 1.5), out(2 * vector_count);
  compare(state, no_bound, unpacking(type, in, out), [&] {
    for (int i = 0; i < vector_count; ++i) out[2 * i] = in[i];
    benchmark::ClobberMemory();
  });
}

void PackSubarrayFace(benchmark::State& state) {
  start();
  static const int type = subarray_face();
  std::vector<double> in(edge * face, 2.5), out(face);
  compare(state, pack_bound, packing(type, 1, in, out), [&] {
    for (int i = 0; i < edge; ++i)
      for (int j = 0; j < edge; ++j) out[i * edge + j] = in[(i * edge + j) * edge + 1];
    benchmark::ClobberMemory();
  });
}

void UnpackSubarrayFace(benchmark::State& state) {
  start();
  static const int type = subarray_face();
  std::vector<double> in(face, 2.5), out(edge * face);
  compare(state, no_bound, unpacking(type, in, out), [&] {
    for (int i = 0; i < edge; ++i)
      for (int j = 0; j < edge; ++j) out[(i * edge + j) * edge + 1] = in[i * edge + j];
    benchmark::ClobberMemory();
  });
}

// Many small items: a vector of four doubles, one every other, 16 Ki times.
void PackSmallVectors(benchmark::State& state) {
  start();
  constexpr int items = 1 << 14, per_item = 4;
  static const int type = [] {
    int t;
    mpi::type_vector(per_item, 1, 2, MPI_DOUBLE, &t);
    mpi::type_commit(&t);
    return t;
  }();
  // Item j starts at double 7 j: the vector's extent is 7 doubles.
  std::vector<double> in(7 * items, 1.5), out(per_item * items);
  compare(state, no_bound, packing(type, items, in, out), [&] {
    for (int j = 0; j < items; ++j)
      for (int k = 0; k < per_item; ++k) out[j * per_item + k] = in[7 * j + 2 * k];
    benchmark::ClobberMemory();
  });
}

// An indexed type of single doubles at irregular places: one MCOPY of many pairs.
void PackIndexedDoubles(benchmark::State& state) {
  start();
  constexpr int blocks = 1 << 14;
  static std::vector<int> displacements = [] {
    std::vector<int> d(blocks);
    for (int i = 0; i < blocks; ++i) d[i] = 3 * i + (i % 3 == 0);
    return d;
  }();
  static const int type = [] {
    int t;
    std::vector<int> ones(blocks, 1);
    mpi::type_indexed(blocks, ones.data(), displacements.data(), MPI_DOUBLE, &t);
    mpi::type_commit(&t);
    return t;
  }();
  std::vector<double> in(3 * blocks + 1, 1.5), out(blocks);
  compare(state, no_bound, packing(type, 1, in, out), [&] {
    for (int i = 0; i < blocks; ++i) out[i] = in[displacements[i]];
    benchmark::ClobberMemory();
  });
}

BENCHMARK(PackStridedVector)->Iterations(200);
BENCHMARK(UnpackStridedVector)->Iterations(200);
BENCHMARK(PackSubarrayFace)->Iterations(500);
BENCHMARK(UnpackSubarrayFace)->Iterations(500);
BENCHMARK(PackSmallVectors)->Iterations(200);
BENCHMARK(PackIndexedDoubles)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
