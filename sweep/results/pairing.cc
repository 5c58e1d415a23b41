// Variants measured in the same rounds, compared round by round.
#include "sweep/results/pairing.h"

#include <cmath>
#include <map>

#include "sweep/results/statistics.h"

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

}  // namespace

CellRatio pairedRatio(const Cell& first, const Cell& other) {
  CellRatio ratio;
  const std::map<int, double> reference = medianByRound(first);
  std::vector<double> ratios;
  for (const auto& round : medianByRound(other)) {
    const auto found = reference.find(round.first);
    if (found != reference.end() && found->second > 0) ratios.push_back(round.second / found->second);
  }
  if (ratios.empty()) return ratio;
  const RoundsMean mean = meanOfRounds(ratios);
  ratio.value = std::exp(mean.log_mean);
  if (ratios.size() < 2 || !(mean.degrees_of_freedom > 0)) return ratio;
  const double error = std::sqrt(mean.variance_of_mean);
  const double half = studentQuantile(0.025, mean.degrees_of_freedom) * error;
  ratio.has_ci = ratio.over_rounds = true;
  ratio.ci = {std::exp(mean.log_mean - half), std::exp(mean.log_mean + half)};
  ratio.has_rerun = true;
  ratio.rerun = {std::exp(mean.log_mean - half * std::sqrt(2.0)), std::exp(mean.log_mean + half * std::sqrt(2.0))};
  ratio.has_p = error > 0;
  ratio.p = error > 0 ? studentTwoSidedP(mean.log_mean / error, mean.degrees_of_freedom) : 1;
  ratio.from_two_rounds = ratios.size() == 2;
  return ratio;
}

bool pairedWithin(const std::vector<SweepResult>& variants, const CellKey& key, double fraction) {
  const Cell* first = variants.front().findCell(key);
  if (first == nullptr) return false;
  for (size_t v = 1; v < variants.size(); ++v) {
    const Cell* other = variants[v].findCell(key);
    if (other == nullptr) return false;
    const CellRatio ratio = pairedRatio(*first, *other);
    if (!ratio.has_ci || ratio.from_two_rounds) return false;
    if (ratio.ci.high > ratio.value * (1 + fraction) || ratio.ci.low < ratio.value * (1 - fraction)) return false;
  }
  return true;
}

Comparison compareVariants(const std::vector<std::string>& names, const std::vector<SweepResult>& variants,
                           double threshold) {
  Comparison comparison = compareSweeps(names, variants, threshold);
  for (ComparedCell& cell : comparison.cells) {
    const Cell* first = variants.front().findCell(cell);
    for (size_t v = 1; v < variants.size() && first != nullptr; ++v) {
      const Cell* other = variants[v].findCell(cell);
      if (other != nullptr) cell.versus_first[v - 1] = judged(pairedRatio(*first, *other), threshold);
    }
  }
  for (ControlMove& move : comparison.controls) {
    const Cell* first = findControl(variants.front(), move.unit == "cpu" ? "" : move.unit);
    const Cell* other = findControl(variants[move.file], move.unit == "cpu" ? "" : move.unit);
    if (first != nullptr && other != nullptr) static_cast<CellRatio&>(move) = pairedRatio(*first, *other);
  }
  comparison.totals.clear();
  addTotals(comparison);
  comparison.paired = true;
  comparison.notes.push_back("every round ran each variant, in a shuffled order: each ratio is taken round by round, "
                             "so that what the machine did to all of them within a round cancels");
  return comparison;
}

}  // namespace sweep
}  // namespace filterbench
