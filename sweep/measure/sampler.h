// Sampling one cell: the first block timed apart, then blocks until the median is known
// well enough or a limit is reached. Only the block lies between two clock readings.
#pragma once

#include <cstdint>
#include <functional>

#include "console/clock.h"
#include "process/signals.h"
#include "sweep/results/results.h"
#include "sweep/results/statistics.h"

namespace filterbench {
namespace sweep {

struct Limits {
  int min_samples = 5;
  int max_samples = 29;
  std::int64_t max_time_ns = 10'000'000'000;
  double target_fraction = 0.02;  // the median's 95% interval within +-2%
};

// Called between blocks with the samples taken so far, for the progress display.
using BetweenBlocks = std::function<void(int samples_taken)>;

// Whether a cell with these samples, taken from `started_ns` on, has enough of them.
inline bool enoughSamples(const std::vector<std::int64_t>& samples, std::int64_t started_ns, const Limits& limits) {
  const int n = static_cast<int>(samples.size());
  if (n >= limits.max_samples) return true;
  if (n < limits.min_samples) return false;
  return clockNs() - started_ns >= limits.max_time_ns ||
         medianIntervalWithin(summarize(samples), limits.target_fraction);
}

// Fills the cell's first block and samples. `prepare` runs untimed before every block.
// Returns false when a stop was asked for before the cell was complete.
template <typename Prepare, typename Block>
bool sampleCell(Prepare prepare, Block block, const Limits& limits, const BetweenBlocks& between, Cell& cell) {
  const std::int64_t started = clockNs();
  prepare();
  std::int64_t t0 = clockNs();
  block();
  std::int64_t t1 = clockNs();
  cell.first_ns = t1 - t0;
  // The first block may have started an OpenCL compiler that takes signal handlers for itself.
  signals::reclaim();
  cell.samples_ns.clear();
  while (!enoughSamples(cell.samples_ns, started, limits)) {
    between(static_cast<int>(cell.samples_ns.size()));
    if (signals::stopRequested() != 0) return false;
    prepare();
    t0 = clockNs();
    block();
    t1 = clockNs();
    cell.samples_ns.push_back(t1 - t0);
  }
  cell.summary = summarize(cell.samples_ns);
  cell.median_ci_within_2pct = medianIntervalWithin(cell.summary, limits.target_fraction);
  return true;
}

}  // namespace sweep
}  // namespace filterbench
