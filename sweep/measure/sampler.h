// Sampling one cell's share of a round: the first block timed apart, then blocks until the
// median is known well enough or a limit is reached. Only the block lies between two clock
// readings; the process's resource use is read around the sampled blocks as a whole.
#pragma once

#include <cstdint>
#include <functional>

#include "console/clock.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "sweep/results/results.h"
#include "sweep/results/statistics.h"

namespace filterbench {
namespace sweep {

struct Limits {
  int min_samples = 5;
  int max_samples = 29;
  std::int64_t max_time_ns = 10'000'000'000;  // 0: no limit
  double target_fraction = 0.02;  // the median's 95% interval within +-2%
};

// Called between blocks with the samples taken so far, for the progress display.
using BetweenBlocks = std::function<void(int samples_taken)>;

// Whether sampling should end, and why. A block is not started when the last one says it
// would end past the time limit; the first block and `min_samples` are always taken.
inline bool enoughSamples(const std::vector<std::int64_t>& samples, std::int64_t started_ns, const Limits& limits,
                          StopReason& reason) {
  const int n = static_cast<int>(samples.size());
  if (n >= limits.max_samples) {
    reason = StopReason::samples;
    return true;
  }
  if (n < limits.min_samples) return false;
  if (medianIntervalWithin(summarize(samples), limits.target_fraction)) {
    reason = StopReason::interval;
    return true;
  }
  if (limits.max_time_ns > 0 && clockNs() - started_ns + samples.back() > limits.max_time_ns) {
    reason = StopReason::time;
    return true;
  }
  return false;
}

// Fills `round` with its first block and samples. `prepare` runs untimed before every block.
// Returns false when a stop was asked for before the round was complete.
template <typename Prepare, typename Block>
bool sampleRound(Prepare prepare, Block block, const Limits& limits, const BetweenBlocks& between, CellRound& round) {
  const std::int64_t started = clockNs();
  prepare();
  std::int64_t t0 = clockNs();
  block();
  std::int64_t t1 = clockNs();
  round.first_ns = t1 - t0;
  // The first block may have started an OpenCL compiler that takes signal handlers for itself.
  signals::reclaim();
  round.samples_ns.clear();
  const ResourceUse before = resourceUse();
  const std::int64_t sampling_started = clockNs();
  while (!enoughSamples(round.samples_ns, started, limits, round.stopped_by)) {
    between(static_cast<int>(round.samples_ns.size()));
    if (signals::stopRequested() != 0) return false;
    prepare();
    t0 = clockNs();
    block();
    t1 = clockNs();
    round.samples_ns.push_back(t1 - t0);
  }
  const ResourceUse after = resourceUse();
  round.sampled_ns = clockNs() - sampling_started;
  round.minor_faults = after.minor_faults - before.minor_faults;
  round.cpu_ns = after.cpu_ns - before.cpu_ns;
  return true;
}

}  // namespace sweep
}  // namespace filterbench
