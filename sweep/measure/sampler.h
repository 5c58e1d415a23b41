// Sampling one cell's share of a round: one call to pay what a fresh process pays once, a
// warm-up until the calls stop getting faster, then samples of as many calls as it takes to
// outlast the clock and the scheduler's tick. Only the calls lie between two clock readings; what
// each sample met of the machine (its threads' waits for a processor) is read around it, and the
// process's resource use around the sampled calls as a whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "blocks/clock.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// A cell's share of one round; how many rounds it takes is the sweep's plan.
struct Limits {
  int max_samples = 3;
  std::int64_t max_time_ns = 0;  // 0: no limit
  // A sample lasts at least this long: calls shorter than a few scheduler ticks (4 ms) are
  // timed in runs, so that the clock and the scheduler do not make their spread.
  std::int64_t shortest_sample_ns = 10'000'000;
  // The first samples after a cell's first call run slower than those after them (caches, the
  // allocator's pages, the thread pool waking): they are warm-up, timed and kept apart, for at
  // least this long and until a sample is no longer faster than the one before by more than
  // `steady_fraction`, within `longest_warmup_ns`.
  std::int64_t shortest_warmup_ns = 50'000'000;
  std::int64_t longest_warmup_ns = 1'000'000'000;
  double steady_fraction = 0.02;
};

// How many calls in a row one sample times, from how long one took.
inline int callsPerSample(std::int64_t call_ns, const Limits& limits) {
  if (call_ns <= 0) return 1;
  const std::int64_t needed = (limits.shortest_sample_ns + call_ns - 1) / call_ns;
  return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(needed, 1), 1 << 20));
}

// Called between samples with the samples taken so far, for the progress display.
using BetweenBlocks = std::function<void(int samples_taken)>;

// Where a round takes turns with other processes (ab's variants), it gives its turn away after
// the warm-up and before every further sample, as many times as the cell's most samples
// whatever it takes, so that every variant's cell has as many turns and their samples
// alternate. Returns when the turn is back; false for a stop. Empty: the round runs alone.
using GiveTurn = std::function<bool()>;

// Whether sampling should end, and why. A sample is not started when the last one says it
// would end past the time limit; the first call and the first sample are always taken.
// `last_sample_ns` is the last sample's own length, its calls together.
inline bool enoughSamples(const std::vector<std::int64_t>& samples, std::int64_t last_sample_ns,
                          std::int64_t started_ns, const Limits& limits, StopReason& reason) {
  const int n = static_cast<int>(samples.size());
  if (n >= limits.max_samples) {
    reason = StopReason::samples;
    return true;
  }
  if (n == 0) return false;
  if (limits.max_time_ns > 0 && wallNs() - started_ns + last_sample_ns > limits.max_time_ns) {
    reason = StopReason::time;
    return true;
  }
  return false;
}

// Whether a call ends its run with a step of its own (endRun): a device's calls in throughput
// mode are queued, and a run ends when the device has finished them all.
template <typename Call, typename = void>
struct EndsRun : std::false_type {};
template <typename Call>
struct EndsRun<Call, std::void_t<decltype(std::declval<Call&>().endRun())>> : std::true_type {};

// Times one sample: a run of `calls` calls, and its end where the call has one. Returns its wall time.
template <typename Call>
std::int64_t timeSample(Call& call, int calls) {
  const std::int64_t t0 = wallNs();
  for (int c = 0; c < calls; ++c) call();
  if constexpr (EndsRun<Call>::value) call.endRun();
  return wallNs() - t0;
}

// Times one sample as timeSample does, and what its threads met of the machine: read just
// outside the two clock readings, never between them.
template <typename Call>
std::int64_t timeSampleWithContention(Call& call, int calls, ContentionReader& reader, Contention& met) {
  const Contention before = reader.read();
  const std::int64_t wall = timeSample(call, calls);
  const Contention after = reader.read();
  met.run_ns = after.run_ns - before.run_ns;
  met.wait_ns = after.wait_ns - before.wait_ns;
  met.involuntary_switches = after.involuntary_switches - before.involuntary_switches;
  met.steal_ns = after.steal_ns - before.steal_ns;
  return wall;
}

// Warms the cell up after its first call (see Limits), into round.warmup_samples_ns and
// round.warmup_ns; the warm-up also ends where one more sample would pass the time limit. Sets
// the calls a sample takes from the warm-up's first sample. False when a stop was asked for.
template <typename Call>
bool warmUp(Call& call, int calls_per_block, const Limits& limits, std::int64_t started_ns, CellRound& round) {
  const std::int64_t warmup_started = wallNs();
  double previous_per_call = 0;
  while (true) {
    if (signals::stopRequested() != 0) return false;
    const int calls = round.calls_per_sample;
    const std::int64_t sample_ns = timeSample(call, calls);
    const double per_call = static_cast<double>(sample_ns) / calls;
    round.warmup_samples_ns.push_back(sample_ns * calls_per_block / calls);
    if (round.warmup_samples_ns.size() == 1) round.calls_per_sample = callsPerSample(sample_ns / calls, limits);
    const std::int64_t now = wallNs();
    const bool still_faster = previous_per_call > 0 && per_call < previous_per_call * (1 - limits.steady_fraction);
    const bool long_enough = now - warmup_started >= limits.shortest_warmup_ns && !still_faster;
    const bool out_of_time = limits.max_time_ns > 0 && now - started_ns + 2 * sample_ns > limits.max_time_ns;
    previous_per_call = per_call;
    if (long_enough || out_of_time || now - warmup_started >= limits.longest_warmup_ns) break;
  }
  round.warmup_ns = wallNs() - warmup_started;
  return true;
}

// Waits for the turns `give_turn` gives away during a cell, each kept in round.paused_ns as
// offsets from the cell's start, and their time, which is no part of the cell's.
class Pauses {
 public:
  Pauses(const GiveTurn& give_turn, std::int64_t started, CellRound& round)
      : give_turn_(give_turn), started_(started), round_(round) {}

  bool pause() {
    if (!give_turn_) return true;
    const std::int64_t from = wallNs();
    if (!give_turn_()) return false;
    const std::int64_t to = wallNs();
    round_.paused_ns.push_back(from - started_);
    round_.paused_ns.push_back(to - started_);
    away_ns_ += to - from;
    return true;
  }
  std::int64_t awayNs() const { return away_ns_; }

 private:
  const GiveTurn& give_turn_;
  std::int64_t started_;
  CellRound& round_;
  std::int64_t away_ns_ = 0;
};

// Fills `round` with its first call, its warm-up and its samples. A sample is the time of a run
// of calls (round.calls_per_sample) scaled to a block of `calls_per_block`, so that the figures
// stay per block. Returns false when a stop was asked for before the round was complete.
template <typename Call>
bool sampleRound(Call call, int calls_per_block, const Limits& limits, const BetweenBlocks& between, CellRound& round,
                 const GiveTurn& give_turn = GiveTurn()) {
  const std::int64_t started = wallNs();
  round.first_ns = timeSample(call, 1);
  // The first call may have started an OpenCL compiler that takes signal handlers for itself.
  signals::reclaim();
  round.samples_ns.clear();
  round.paused_ns.clear();
  round.calls_per_sample = callsPerSample(round.first_ns, limits);
  if (!warmUp(call, calls_per_block, limits, started, round)) return false;
  Pauses pauses(give_turn, started, round);
  if (!pauses.pause()) return false;
  const ResourceUse before = resourceUse();
  const std::int64_t sampling_started = wallNs();
  const std::int64_t away_before_sampling = pauses.awayNs();
  std::int64_t last_sample_ns = 0;
  ContentionReader reader;
  round.samples_wait_ns.clear();
  round.samples_run_ns.clear();
  while (!enoughSamples(round.samples_ns, last_sample_ns, started + pauses.awayNs(), limits, round.stopped_by)) {
    if (!round.samples_ns.empty() && !pauses.pause()) return false;
    between(static_cast<int>(round.samples_ns.size()));
    if (signals::stopRequested() != 0) return false;
    const int calls = round.calls_per_sample;
    Contention met;
    last_sample_ns = timeSampleWithContention(call, calls, reader, met);
    round.samples_ns.push_back(last_sample_ns * calls_per_block / calls);
    round.samples_wait_ns.push_back(met.wait_ns * calls_per_block / calls);
    round.samples_run_ns.push_back(met.run_ns * calls_per_block / calls);
    round.involuntary_switches += met.involuntary_switches;
    round.steal_ns += met.steal_ns;
    round.calls_timed += calls;
  }
  const ResourceUse after = resourceUse();
  round.sampled_ns = wallNs() - sampling_started - (pauses.awayNs() - away_before_sampling);
  round.minor_faults = after.minor_faults - before.minor_faults;
  round.cpu_ns = after.cpu_ns - before.cpu_ns;
  // The turns a cell that ended before its most samples would have given.
  for (int n = static_cast<int>(round.samples_ns.size()); n < limits.max_samples; ++n) {
    if (!pauses.pause()) return false;
  }
  return true;
}

}  // namespace sweep
}  // namespace filterbench
