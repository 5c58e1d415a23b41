// Variants measured in the same rounds, compared round by round.
#include "sweep/results/pairing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "sweep/results/statistics.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

std::map<int, double> medianByRound(const Cell& cell) {
  std::map<int, double> medians;
  for (const CellRound& round : cell.rounds) {
    if (!round.samples_ns.empty()) medians[round.round] = summarize(round.samples_ns).median;
  }
  return medians;
}

// Takes the place's effect out of the rounds' log ratios where both places have two rounds or
// more; false where it cannot.
bool withoutPlace(std::vector<double>& logs, const std::vector<bool>& later) {
  double sums[2] = {0, 0};
  int counts[2] = {0, 0};
  for (size_t i = 0; i < logs.size(); ++i) {
    sums[later[i]] += logs[i];
    ++counts[later[i]];
  }
  if (counts[0] < 2 || counts[1] < 2) return false;
  const double effect = (sums[1] / counts[1] - sums[0] / counts[0]) / 2;
  for (size_t i = 0; i < logs.size(); ++i) logs[i] -= later[i] ? effect : -effect;
  return true;
}

// The variant at `index` of `variants`' order against the first, round by round.
RanLater ranLaterThanFirst(const std::vector<SweepResult>& variants, size_t index) {
  const std::uint64_t seed = variants.front().settings.seed;
  const size_t programs = variants.size();
  return [seed, programs, index](int round) {
    const std::vector<size_t> order = programOrder(programs, seed, round);
    return std::find(order.begin(), order.end(), index) > std::find(order.begin(), order.end(), size_t{0});
  };
}

}  // namespace

std::vector<size_t> programOrder(size_t programs, std::uint64_t seed, int round) {
  std::vector<size_t> order(programs);
  for (size_t p = 0; p < programs; ++p) order[p] = p;
  if (programs < 2) return order;
  const std::uint64_t from_zero = static_cast<std::uint64_t>(std::max(round, 1) - 1);
  const std::uint64_t block = from_zero / programs;
  std::mt19937_64 random(seed ^ (0xc2b2ae3d27d4eb4fULL * (block + 1)));
  std::shuffle(order.begin(), order.end(), random);
  std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(from_zero % programs), order.end());
  return order;
}

namespace {

// The rounds' log ratios of `other` over `first`, each round's median over the same round's,
// the place's effect taken out where it can be (`place_taken_out`).
std::vector<double> pairedLogRatios(const Cell& first, const Cell& other, const RanLater& ran_later,
                                    bool& place_taken_out) {
  const std::map<int, double> reference = medianByRound(first);
  std::vector<double> logs;
  std::vector<bool> later;
  for (const auto& round : medianByRound(other)) {
    const auto found = reference.find(round.first);
    if (found == reference.end() || !(found->second > 0) || !(round.second > 0)) continue;
    logs.push_back(std::log(round.second / found->second));
    later.push_back(ran_later && ran_later(round.first));
  }
  place_taken_out = !logs.empty() && ran_later && withoutPlace(logs, later);
  return logs;
}

// The mean of a cell's paired log ratios over the rounds, the place's effect taken out where it
// can be, with one degree of freedom fewer for it.
RoundsMean pairedMean(const Cell& first, const Cell& other, const RanLater& ran_later, size_t& rounds) {
  bool place_taken_out = false;
  const std::vector<double> logs = pairedLogRatios(first, other, ran_later, place_taken_out);
  rounds = logs.size();
  std::vector<double> ratios;
  for (double log_ratio : logs) ratios.push_back(std::exp(log_ratio));
  RoundsMean mean = meanOfRounds(ratios);
  if (place_taken_out) {
    // One more figure estimated from the same rounds: the place's effect.
    const double n = static_cast<double>(logs.size());
    mean.variance_of_mean *= (n - 1) / (n - 2);
    mean.degrees_of_freedom = std::max(1.0, mean.degrees_of_freedom - 1);
  }
  return mean;
}

double normalBelow(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The chance that the 95% interval after `rounds_left` more rounds decides, were they like the
// rounds so far: the mean still moves by what those rounds add, the interval narrows as they
// do. The spread is taken at the lower end of what the rounds so far allow (their variance's
// lower 90% bound, Wilson and Hilferty's chi-square), so that a cell leaves only where even a
// spread that narrow would leave it undecided.
double chanceOfVerdict(const RoundsMean& mean, size_t rounds, int rounds_left, double threshold) {
  const double n = static_cast<double>(rounds);
  const double df = mean.degrees_of_freedom;
  const double k = 9 * df;
  const double lower_bound = std::pow(std::max(0.0, 1 - 2 / k - 1.2816 * std::sqrt(2 / k)), 3);
  const double per_round = mean.variance_of_mean * n * lower_bound;
  const double total = n + rounds_left;
  const double moves = std::sqrt(per_round * rounds_left) / total;
  if (!(moves > 0)) return 1;
  const double half = studentQuantile(0.025, df * total / n) * std::sqrt(per_round / total);
  const double up = std::log(1 + threshold);
  const double down = threshold < 1 ? std::log(1 - threshold) : -HUGE_VAL;
  auto below = [&](double bound) { return normalBelow((bound - mean.log_mean) / moves); };
  const double same = up - half > down + half ? below(up - half) - below(down + half) : 0;
  return same + (1 - below(up + half)) + below(down - half);
}

// The ratio, its interval at `confidence` and its p-value, from the mean of `rounds` paired
// rounds; no interval from fewer than two.
CellRatio ratioOfMean(const RoundsMean& mean, size_t rounds, double confidence) {
  CellRatio ratio;
  if (rounds == 0) return ratio;
  ratio.value = std::exp(mean.log_mean);
  if (rounds < 2 || !(mean.degrees_of_freedom > 0)) return ratio;
  const double error = std::sqrt(mean.variance_of_mean);
  const double half = studentQuantile((1 - confidence) / 2, mean.degrees_of_freedom) * error;
  ratio.has_ci = ratio.over_rounds = true;
  ratio.ci = {std::exp(mean.log_mean - half), std::exp(mean.log_mean + half)};
  ratio.has_rerun = true;
  ratio.rerun = {std::exp(mean.log_mean - half * std::sqrt(2.0)), std::exp(mean.log_mean + half * std::sqrt(2.0))};
  ratio.has_p = error > 0;
  ratio.p = error > 0 ? studentTwoSidedP(mean.log_mean / error, mean.degrees_of_freedom) : 1;
  ratio.from_two_rounds = rounds == 2;
  return ratio;
}

}  // namespace

CellRatio pairedRatio(const Cell& first, const Cell& other, const RanLater& ran_later, double confidence) {
  size_t rounds = 0;
  const RoundsMean mean = pairedMean(first, other, ran_later, rounds);
  return ratioOfMean(mean, rounds, confidence);
}

bool pairedDecided(const std::vector<SweepResult>& variants, const CellKey& key, double threshold) {
  const Cell* first = variants.front().findCell(key);
  if (first == nullptr) return false;
  for (size_t v = 1; v < variants.size(); ++v) {
    const Cell* other = variants[v].findCell(key);
    if (other == nullptr) return false;
    const CellRatio early = pairedRatio(*first, *other, ranLaterThanFirst(variants, v), early_verdict_confidence);
    if (judged(early, threshold).verdict == Verdict::undecided) {
      return false;
    }
  }
  return true;
}

bool pairedOutOfReach(const std::vector<SweepResult>& variants, const CellKey& key, double threshold, int rounds_left) {
  const Cell* first = variants.front().findCell(key);
  if (first == nullptr || rounds_left <= 0) return false;
  bool out_of_reach = false;
  for (size_t v = 1; v < variants.size(); ++v) {
    const Cell* other = variants[v].findCell(key);
    if (other == nullptr) return false;
    size_t rounds = 0;
    const RoundsMean mean = pairedMean(*first, *other, ranLaterThanFirst(variants, v), rounds);
    const CellRatio early = ratioOfMean(mean, rounds, early_verdict_confidence);
    if (judged(early, threshold).verdict != Verdict::undecided) continue;
    // Too few rounds to say how they spread.
    if (rounds < rounds_for_drift || !(mean.degrees_of_freedom > 0)) return false;
    if (chanceOfVerdict(mean, rounds, rounds_left, threshold) >= verdict_within_reach) return false;
    out_of_reach = true;
  }
  return out_of_reach;
}

double pairedRoundsVariance(const std::vector<SweepResult>& variants, const CellKey& key) {
  const Cell* first = variants.front().findCell(key);
  double largest = -1;
  for (size_t v = 1; v < variants.size() && first != nullptr; ++v) {
    const Cell* other = variants[v].findCell(key);
    if (other == nullptr) continue;
    bool place_taken_out = false;
    const std::vector<double> logs = pairedLogRatios(*first, *other, ranLaterThanFirst(variants, v), place_taken_out);
    if (logs.size() < 3) continue;
    const double n = static_cast<double>(logs.size());
    // Each round's log ratio carries both variants' noise; a variant's share is half of it.
    const double variance = sampleVariance(logs) * (place_taken_out ? (n - 1) / (n - 2) : 1) / 2;
    largest = std::max(largest, variance);
  }
  return largest;
}

Comparison compareVariants(const std::vector<std::string>& names, const std::vector<SweepResult>& variants,
                           double threshold) {
  Comparison comparison = compareCells(names, variants, threshold);
  for (ComparedCell& cell : comparison.cells) {
    const Cell* first = variants.front().findCell(cell);
    for (size_t v = 1; v < variants.size() && first != nullptr; ++v) {
      const Cell* other = variants[v].findCell(cell);
      if (other != nullptr) {
        cell.versus_first[v - 1] = judged(pairedRatio(*first, *other, ranLaterThanFirst(variants, v)), threshold);
      }
    }
  }
  for (ControlMove& move : comparison.controls) {
    const std::string device = move.unit == "cpu" ? "" : move.unit;
    const Cell* first = findControl(variants.front(), device, move.operation);
    const Cell* other = findControl(variants[move.file], device, move.operation);
    if (first != nullptr && other != nullptr) {
      static_cast<CellRatio&>(move) = pairedRatio(*first, *other, ranLaterThanFirst(variants, move.file));
    }
  }
  comparison.totals.clear();
  addTotals(comparison);
  comparison.paired = true;
  comparison.notes.push_back(
      "every round ran a process of each variant, taking turns sample by sample within each "
      "cell, each variant taking every place equally often: each ratio is taken round by round "
      "from samples measured moments apart, so that what the machine did to all of them over "
      "those moments cancels, and what running first or later did is taken out");
  int decided_early = 0, out_of_reach = 0;
  for (const Cell& cell : variants.front().cells) {
    decided_early += cell.stopped_by == StopReason::interval;
    out_of_reach += cell.stopped_by == StopReason::out_of_reach;
  }
  if (decided_early > 0) {
    comparison.notes.push_back(plural(decided_early, "cell") +
                               " left the rounds once decided; as every cell was "
                               "looked at after every round, a cell leaves early only where its 99.5% interval "
                               "decides, and is judged at 95% at its last round, so that the looks keep the "
                               "verdicts' 95%");
  }
  if (out_of_reach > 0) {
    comparison.notes.push_back(plural(out_of_reach, "cell") +
                               " left the rounds undecided once a verdict was out of "
                               "reach: were the rounds to come like those so far, their spread taken at the narrow "
                               "end of what it may be, the last round's interval had less than a 1 in 20 chance to "
                               "decide; each says the change it could have seen");
  }
  return comparison;
}

}  // namespace sweep
}  // namespace filterbench
