// Figures as ratios. A figure is a pair of benchmarks named "<figure>/baseline" and "<figure>/ours"
// that do the same work; the shared main prints ours/baseline of the time per iteration and, when
// a goal is set, whether the ratio meets it.
#pragma once

#include <string>

namespace bench {

// The ratio ours/baseline must be at most max_ratio.
void Goal(const std::string& figure, double max_ratio);

// For a figure without a goal yet: recorded, never judged.
void Record(const std::string& figure);

}  // namespace bench
