// How a sweep spends its rounds: which cells the next round measures, and with how many
// samples each, from what the rounds so far found. The time of a machine that is shared moves
// between processes and over seconds more than between one sample and the next, so the budget
// goes into rounds; a cell takes more samples in a round only where its samples disagree more
// than its rounds do and its first call is dear.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sweep/measure/round_protocol.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct RoundPlan {
  explicit RoundPlan(const SweepSettings& settings);
  int min_rounds;  // every cell, unless its time runs out first
  int max_rounds;
  int first_samples = 3;  // a cell's samples in each of its first two rounds
  // Where the rounds are paired (ab), what is left between them is mostly the samples' own
  // noise: every round takes two at least, so that it goes on saying how far they scatter. From
  // rounds of one sample the plan would go on with what the first rounds said, however busy
  // the machine became since.
  int fewest_paired_samples = 2;
  int most_samples_a_round = 8;
  int min_samples;  // totals over the sweep
  int max_samples;
  std::int64_t max_time_ns;   // a cell's total over the sweep, first calls and warm-ups included; 0: no limit
  std::int64_t max_sweep_ns;  // the whole sweep's rounds: no round starts that would end after it; 0: no limit
  double target_fraction;     // the median's 95% interval within +-this
};

// A cell of the sweep as the plan follows it.
struct PlannedCell {
  CellTask task;
  CellKey key;
  bool left = false;  // measures no more
  StopReason why = StopReason::rounds;
};

std::vector<PlannedCell> planCells(const RoundRequest& request);

// Whether a round told of a failure of the cell (or of its picture, or its device's picture).
bool cellFailed(const SweepResult& so_far, const CellKey& key);

// What a cell is measured for where it is not its own interval (ab: a verdict on a ratio paired
// round by round): whether it has reached that goal, and the variance between rounds, over the
// logarithms, of the figure the goal rests on (negative while unknown); and whether the goal is
// out of the cell's reach with the rounds it has left.
struct CellGoal {
  std::function<bool(const Cell&)> reached;
  std::function<double(const Cell&)> rounds_variance;
  std::function<bool(const Cell&, int rounds_left)> out_of_reach;
};

// The tasks of round `round` (from 1), from the cells measured so far in `so_far`; marks the
// cells that leave, and why: their interval reached the target (or `goal`, or it is out of their
// reach), a limit, or a failure.
std::vector<CellTask> planRound(std::vector<PlannedCell>& cells, const SweepResult& so_far, int round,
                                const RoundPlan& plan, const CellGoal& goal = {});

// How long the rounds still to come should take, from what each cell still measuring cost a
// round so far and how many rounds its interval suggests it needs yet: as many as bring it to the
// goal were it to narrow as 1/sqrt(rounds), at least the least rounds, within its limits; plus
// `round_overhead_ns` for each round's own process. `next_round_ns` gets the next round's share.
// 0 before any cell has been measured.
std::int64_t expectedRemainingNs(const std::vector<PlannedCell>& cells, const SweepResult& so_far,
                                 const RoundPlan& plan, double round_overhead_ns, std::int64_t& next_round_ns);

// The samples a round that best narrows a cell's interval for its cost: Kalibera and Jones's
// sqrt(cost of a round's fixed part / cost of a sample * variance within / variance between).
// The variance between rounds is that of the cell's round medians, or `rounds_variance` where it
// is given (not negative): a paired ratio cancels much of what moves the medians, which leaves
// the samples within a round the larger share of its noise.
int samplesForRound(const Cell& cell, const RoundPlan& plan, double rounds_variance = -1);

}  // namespace sweep
}  // namespace filterbench
