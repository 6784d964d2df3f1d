// What a benchmark measured against a limit tells `make bench`: our figure, the limit's, their
// ratio and the bound the ratio must keep, as counters, and the unit and limit as its label.
#pragma once

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace bench {

// A time must stay at most `bound` times the limit's, a rate at least `bound` times.
enum class Bound { at_most, at_least };

// A `bound` of 0 shows the row for reference alone.
inline void report(benchmark::State& state, const std::string& label, double ours, double limit,
                   Bound kind, double bound) {
  state.counters["ours"] = ours;
  state.counters["limit"] = limit;
  state.counters["ratio"] = ours / limit;
  if (bound > 0) state.counters[kind == Bound::at_most ? "at_most" : "at_least"] = bound;
  state.SetLabel(label);
}

// UCX's figure for the same work in the same unit, where ucx_perftest gave one: the table shows it
// after the verdict, for reference; no bound rests on it.
inline void report_ucx(benchmark::State& state, std::optional<double> ucx) {
  if (ucx) state.counters["ucx"] = *ucx;
}

}  // namespace bench
