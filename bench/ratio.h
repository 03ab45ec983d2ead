// Figures as ratios. A figure is a pair of benchmarks named "<figure>/baseline" and "<figure>/ours"
// that do the same work, or one benchmark "<figure>/interleaved" that runs both sides (Interleave);
// the shared main prints ours/baseline of the time per iteration and, when a goal is set, whether
// the ratio meets it.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace bench {

// The ratio ours/baseline must be at most max_ratio.
void Goal(const std::string& figure, double max_ratio);

// For a figure without a goal yet: recorded, never judged.
void Record(const std::string& figure);

// One side of an interleaved figure: does the work once and returns an error text, empty on
// success. Only the call is timed.
using Side = std::function<std::string()>;

// The body of "<figure>/interleaved": each iteration runs both sides once, alternating which goes
// first, so that a change in the machine's load weighs on both sides alike. Register it with
// UseManualTime() and a fixed Iterations(n) (n samples of each side); the figure is the summed
// time of ours over that of baseline. A side's error skips the benchmark with it.
void Interleave(benchmark::State& state, const Side& baseline, const Side& ours);

}  // namespace bench
