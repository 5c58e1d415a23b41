// How a sweep spends its rounds.
#include "sweep/measure/round_plan.h"

#include <algorithm>
#include <cmath>

namespace filterbench {
namespace sweep {
namespace {}  // namespace

// An empty unit or operation in a failure stands for all of them: one that names only its picture
// matches every cell of that picture. The picture itself is always compared.
bool cellFailed(const SweepResult& so_far, const CellKey& key) {
  return std::any_of(so_far.failures.begin(), so_far.failures.end(), [&](const CellFailure& failure) {
    return failure.picture == key.picture && (failure.unit.empty() || failure.unit == key.unitLabel()) &&
           (failure.operation.empty() || failure.operation == key.operationLabel());
  });
}

namespace {

struct Spent {
  int rounds = 0;
  int samples = 0;
  std::int64_t total_ns = 0;
  double first_ns = 0;   // a round's first call and warm-up, on average
  double sample_ns = 0;  // a sample, on average
};

// Averages by two different counts: the fixed cost over rounds, sampling over samples. Two rounds
// with 10 and 14 ms of first call and warm-up, and 4 samples taking 8 ms between them, give
// first_ns 12 ms, sample_ns 2 ms and total_ns 32 ms. Without rounds or samples the averages stay
// 0.
Spent spentOn(const Cell& cell) {
  Spent spent;
  std::int64_t first = 0, sampled = 0;
  for (const CellRound& round : cell.rounds) {
    ++spent.rounds;
    spent.samples += static_cast<int>(round.samples_ns.size());
    first += round.first_ns + round.warmup_ns;
    sampled += round.sampled_ns;
  }
  spent.total_ns = first + sampled;
  if (spent.rounds > 0) spent.first_ns = static_cast<double>(first) / spent.rounds;
  if (spent.samples > 0) spent.sample_ns = static_cast<double>(sampled) / spent.samples;
  return spent;
}

// The samples a round needs at least for the cell to reach --min-samples by the least rounds.
int samplesForMinimum(int samples, int rounds, const RoundPlan& plan) {
  const int rounds_left = std::max(1, plan.min_rounds - rounds);
  // Rounded up, so that the least rounds add up to the minimum: 10 samples in 3 rounds come as 4,
  // then (6 + 1) / 2 = 3, then 3.
  const int needed = (plan.min_samples - samples + rounds_left - 1) / rounds_left;
  // Past the minimum the quotient is zero or less and becomes 0. std::clamp needs its bounds in
  // order, so `samples` must not exceed max_samples; planRound drops the cells that have used
  // theirs up before it asks.
  return std::clamp(needed, 0, plan.max_samples - samples);
}

// The samples a round may take at most so that the least rounds still find one each under
// --max-samples.
int samplesAllowed(int samples, int rounds, const RoundPlan& plan) {
  // Keeps one sample back for each later round of the least: with max_samples 10 and min_rounds 5
  // the first round may take 10 - 4 = 6.
  return std::max(1, plan.max_samples - samples - std::max(0, plan.min_rounds - rounds - 1));
}

bool reachedTarget(const Cell& cell, const RoundPlan& plan) {
  Cell finished = cell;
  finished.finish(plan.target_fraction);
  return finished.reached_target;
}

}  // namespace

// Seconds become whole nanoseconds: 0.5 s is 500000000, and 0 stays 0, which means no limit.
// first_samples is held to max_samples, so that a small limit also holds for the first rounds.
RoundPlan::RoundPlan(const SweepSettings& settings)
    : min_rounds(settings.rounds),
      max_rounds(settings.max_rounds),
      first_samples(std::min(3, settings.max_samples)),
      min_samples(settings.min_samples),
      max_samples(settings.max_samples),
      max_time_ns(static_cast<std::int64_t>(settings.max_time_s * 1e9)),
      max_sweep_ns(static_cast<std::int64_t>(settings.max_sweep_time_s * 1e9)),
      target_fraction(settings.targetFraction()) {}

std::vector<PlannedCell> planCells(const RoundRequest& request) {
  std::vector<PlannedCell> cells;
  for (const CellTask& task : allTasks(request)) cells.push_back({task, taskKey(request, task)});
  return cells;
}

int samplesForRound(const Cell& cell, const RoundPlan& plan, double rounds_variance) {
  if (cell.rounds.size() < 2) return plan.first_samples;
  std::vector<double> medians;
  double within = 0;
  int within_rounds = 0;
  double samples = 0;
  for (const CellRound& round : cell.rounds) {
    if (round.samples_ns.empty()) continue;
    // Logarithms make the spread a relative one, so that the variances do not depend on how long a
    // call takes.
    const std::vector<double> values = logarithms(round.samples_ns);
    medians.push_back(median(values));
    samples += static_cast<double>(values.size());
    if (values.size() >= 2) {
      within += sampleVariance(values);
      ++within_rounds;
    }
  }
  if (medians.size() < 2 || within_rounds == 0) return plan.first_samples;
  within /= within_rounds;
  samples /= static_cast<double>(medians.size());
  // What the rounds' medians vary by beyond what their own samples explain.
  const double rounds = rounds_variance >= 0 ? rounds_variance : sampleVariance(medians);
  // With 0.0010 between the medians, 0.0012 within and 3 samples a round, 0.0010 - 0.0004 = 0.0006
  // is left. The difference can fall to zero or below, so a hundredth of `within` is the floor,
  // and 1e-12 keeps the division below defined when all samples agree.
  const double between = std::max(rounds - within / samples, within / 100 + 1e-12);
  const Spent spent = spentOn(cell);
  const double sample_ns = std::max(spent.sample_ns, 1.0);
  // The fixed part counts as one sample at least, so a cheap first call cannot push the ratio of
  // costs below 1. With 90 ms fixed, 10 ms a sample and `within` four times `between`, the result
  // is sqrt(9 * 4) = 6.
  const double best = std::sqrt(std::max(spent.first_ns, sample_ns) / sample_ns * within / between);
  const int fewest = rounds_variance >= 0 ? std::min(plan.fewest_paired_samples, plan.most_samples_a_round) : 1;
  return std::clamp(static_cast<int>(std::lround(best)), fewest, plan.most_samples_a_round);
}

// For a measured cell the first check that applies gives the reason: failure, goal, out of reach,
// rounds, samples, time. A cell that left is skipped from then on, so `cells` has to be the same
// vector from round to round.
std::vector<CellTask> planRound(std::vector<PlannedCell>& cells, const SweepResult& so_far, int round,
                                const RoundPlan& plan, const CellGoal& goal) {
  std::vector<CellTask> tasks;
  for (PlannedCell& planned : cells) {
    if (planned.left) continue;
    auto leave = [&planned](StopReason why) {
      planned.left = true;
      planned.why = why;
    };
    if (cellFailed(so_far, planned.key)) {
      leave(StopReason::failed);
      continue;
    }
    CellTask task = planned.task;
    const Cell* cell = so_far.findCell(planned.key);
    if (cell == nullptr) {
      // Not measured yet: the first round, or a cell a stopped round did not reach.
      task.samples = std::max(std::min(plan.first_samples, samplesAllowed(0, 0, plan)), samplesForMinimum(0, 0, plan));
      task.max_time_ns = plan.max_time_ns;
      tasks.push_back(task);
      continue;
    }
    const Spent spent = spentOn(*cell);
    // A cell that looks settled early still goes on until it has both the least rounds and the
    // least samples; neither goal check runs before that.
    const bool looked_at = spent.rounds >= plan.min_rounds && spent.samples >= plan.min_samples;
    if (looked_at && (goal.reached ? goal.reached(*cell) : reachedTarget(*cell, plan))) {
      leave(StopReason::interval);
      continue;
    }
    if (looked_at && goal.out_of_reach && goal.out_of_reach(*cell, plan.max_rounds - spent.rounds)) {
      leave(StopReason::out_of_reach);
      continue;
    }
    if (spent.rounds >= plan.max_rounds || round > plan.max_rounds) {
      leave(StopReason::rounds);
      continue;
    }
    if (spent.samples >= plan.max_samples) {
      leave(StopReason::samples);
      continue;
    }
    const double rounds_variance = goal.rounds_variance ? goal.rounds_variance(*cell) : -1;
    // The minimum has the last word: where --min-samples needs 7 from this round and the best
    // count is 3, it takes 7.
    task.samples = std::max(
        std::min(samplesForRound(*cell, plan, rounds_variance), samplesAllowed(spent.samples, spent.rounds, plan)),
        samplesForMinimum(spent.samples, spent.rounds, plan));
    if (plan.max_time_ns > 0) {
      const double left_ns = static_cast<double>(plan.max_time_ns - spent.total_ns);
      // A round that cannot take one sample within what is left is not started.
      if (left_ns < spent.first_ns + spent.sample_ns) {
        leave(StopReason::time);
        continue;
      }
      // With 50 ms left, a fixed part of 20 ms and samples of 8 ms, (50 - 20) / 8 gives 3. These
      // costs are averages, so the time left goes along in max_time_ns as well.
      const int affordable = static_cast<int>((left_ns - spent.first_ns) / std::max(spent.sample_ns, 1.0));
      task.samples = std::max(1, std::min(task.samples, affordable));
      task.max_time_ns = static_cast<std::int64_t>(left_ns);
    }
    tasks.push_back(task);
  }
  return tasks;
}

std::int64_t expectedRemainingNs(const std::vector<PlannedCell>& cells, const SweepResult& so_far,
                                 const RoundPlan& plan, double round_overhead_ns, std::int64_t& next_round_ns) {
  double total = 0, next = 0;
  int most_rounds_left = 0;
  for (const PlannedCell& planned : cells) {
    if (planned.left) continue;
    const Cell* cell = so_far.findCell(planned.key);
    if (cell == nullptr) continue;
    const Spent spent = spentOn(*cell);
    const double per_round = static_cast<double>(spent.total_ns) / std::max(spent.rounds, 1);
    Cell finished = *cell;
    finished.finish(plan.target_fraction);
    const Summary& s = finished.summary;
    // Without an exact interval to project from, the cell is taken to need all its rounds.
    double needed = plan.max_rounds;
    if (s.median_ci_exact && s.median > 0 && !s.from_two_rounds) {
      const double half = std::max(s.median_ci.high / s.median - 1, 1 - s.median_ci.low / s.median);
      // The interval's half-width shrinks with the root of the rounds: 4 rounds at 4% against a
      // target of 2% make 4 * 2^2 = 16, so 12 are still to come.
      needed = spent.rounds * std::pow(half / plan.target_fraction, 2);
    }
    int left = static_cast<int>(std::ceil(
                   std::clamp(needed, static_cast<double>(plan.min_rounds), static_cast<double>(plan.max_rounds)))) -
               spent.rounds;
    if (plan.max_time_ns > 0 && per_round > 0) {
      left = std::min(left, static_cast<int>((plan.max_time_ns - spent.total_ns) / per_round));
    }
    left = std::max(left, 0);
    if (left == 0) continue;
    total += left * per_round;
    next += per_round;
    most_rounds_left = std::max(most_rounds_left, left);
  }
  // Cells share a round's process, so its overhead counts once a round: cells with 5 and 2 rounds
  // left make 5 overheads, not 7.
  total += most_rounds_left * round_overhead_ns;
  next_round_ns = static_cast<std::int64_t>(next + (most_rounds_left > 0 ? round_overhead_ns : 0));
  return static_cast<std::int64_t>(total);
}

}  // namespace sweep
}  // namespace filterbench
