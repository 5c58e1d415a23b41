// The statistics of a sweep.
#include "sweep/results/statistics.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace filterbench {
namespace sweep {
namespace {

// P(B <= k) for B ~ Binomial(n, 1/2).
double binomialHalfCdf(int n, int k) {
  double sum = 0;
  for (int i = 0; i <= k; ++i) {
    sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) - n * std::log(2.0));
  }
  return sum;
}

double medianOfResample(const std::vector<std::int64_t>& samples, std::mt19937_64& random,
                        std::vector<double>& scratch) {
  scratch.resize(samples.size());
  for (double& value : scratch) value = static_cast<double>(samples[random() % samples.size()]);
  return median(scratch);
}

}  // namespace

double quantile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const double position = fraction * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<size_t>(std::floor(position));
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (position - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return quantile(values, 0.5);
}

bool medianRanks(int n, int& low, int& high) {
  low = 1;
  high = n;
  if (n < 1 || 2 * binomialHalfCdf(n, 0) > 0.05) return false;
  // The widest symmetric pair of ranks whose tails hold at most 2.5% each.
  while (low + 1 < high - 1 && binomialHalfCdf(n, low) <= 0.025) {
    ++low;
    --high;
  }
  return true;
}

Summary summarize(const std::vector<std::int64_t>& samples) {
  Summary summary;
  summary.n = static_cast<int>(samples.size());
  if (samples.empty()) return summary;
  std::vector<double> sorted(samples.begin(), samples.end());
  std::sort(sorted.begin(), sorted.end());
  summary.median = quantile(sorted, 0.5);
  summary.min = sorted.front();
  summary.max = sorted.back();
  summary.q1 = quantile(sorted, 0.25);
  summary.q3 = quantile(sorted, 0.75);
  int low = 1, high = summary.n;
  summary.median_ci_exact = medianRanks(summary.n, low, high);
  summary.median_ci = {sorted[low - 1], sorted[high - 1]};
  return summary;
}

bool medianIntervalWithin(const Summary& summary, double fraction) {
  if (!summary.median_ci_exact || summary.median <= 0) return false;
  return summary.median - summary.median_ci.low <= fraction * summary.median &&
         summary.median_ci.high - summary.median <= fraction * summary.median;
}

Interval bootstrapRatioOfMedians(const std::vector<std::int64_t>& numerator,
                                 const std::vector<std::int64_t>& denominator, int resamples) {
  if (numerator.empty() || denominator.empty()) return {};
  std::mt19937_64 random(20261214);
  std::vector<double> ratios, scratch;
  ratios.reserve(static_cast<size_t>(resamples));
  for (int i = 0; i < resamples; ++i) {
    const double top = medianOfResample(numerator, random, scratch);
    const double bottom = medianOfResample(denominator, random, scratch);
    ratios.push_back(top / bottom);
  }
  std::sort(ratios.begin(), ratios.end());
  return {quantile(ratios, 0.025), quantile(ratios, 0.975)};
}

double mannWhitneyP(const std::vector<double>& a, const std::vector<double>& b) {
  const double n1 = static_cast<double>(a.size()), n2 = static_cast<double>(b.size());
  if (a.empty() || b.empty()) return 1.0;
  // Ranks of the pooled samples, ties sharing their mean rank.
  std::vector<std::pair<double, int>> pooled;
  for (double value : a) pooled.emplace_back(value, 0);
  for (double value : b) pooled.emplace_back(value, 1);
  std::sort(pooled.begin(), pooled.end());
  double rank_sum_a = 0, tie_term = 0;
  for (size_t start = 0; start < pooled.size();) {
    size_t end = start;
    while (end < pooled.size() && pooled[end].first == pooled[start].first) ++end;
    const double shared_rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2.0;
    const double tied = static_cast<double>(end - start);
    tie_term += tied * tied * tied - tied;
    for (size_t i = start; i < end; ++i) {
      if (pooled[i].second == 0) rank_sum_a += shared_rank;
    }
    start = end;
  }
  const double u = rank_sum_a - n1 * (n1 + 1) / 2.0;
  const double mean = n1 * n2 / 2.0;
  const double n = n1 + n2;
  const double variance = n1 * n2 / 12.0 * ((n + 1) - tie_term / (n * (n - 1)));
  if (variance <= 0) return 1.0;
  const double z = std::max(0.0, std::fabs(u - mean) - 0.5) / std::sqrt(variance);
  return std::erfc(z / std::sqrt(2.0));
}

}  // namespace sweep
}  // namespace filterbench
