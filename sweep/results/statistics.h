// The statistics of a sweep: summaries of timing samples, the confidence interval of a
// median, the bootstrap interval of a speed-up, and the Mann-Whitney test of two sample sets.
#pragma once

#include <cstdint>
#include <vector>

namespace filterbench {
namespace sweep {

struct Interval {
  double low = 0;
  double high = 0;
};

struct Summary {
  int n = 0;
  double median = 0;
  double min = 0;
  double max = 0;
  double q1 = 0;  // first and third quartile, linearly interpolated
  double q3 = 0;
  Interval median_ci;  // 95%, distribution-free; the whole range while n is too small for one
  bool median_ci_exact = false;  // false while n < 6: no pair of ranks covers 95%
};

Summary summarize(const std::vector<std::int64_t>& samples);

// The linearly interpolated quantile (0..1) of sorted values.
double quantile(const std::vector<double>& sorted, double fraction);

double median(std::vector<double> values);

// The order statistics that bound a 95% confidence interval of the median of n samples:
// 1-based ranks (low, high) with P(low <= median rank <= high) >= 0.95 under the binomial.
// Returns false when even the range (1, n) covers less than 95%.
bool medianRanks(int n, int& low, int& high);

// Whether the median's 95% interval lies within +-`fraction` of the median.
bool medianIntervalWithin(const Summary& summary, double fraction);

// The 95% percentile bootstrap interval of median(numerator) / median(denominator), from
// `resamples` resamplings of both sets with a fixed seed, so that the same samples always
// give the same interval.
Interval bootstrapRatioOfMedians(const std::vector<std::int64_t>& numerator,
                                 const std::vector<std::int64_t>& denominator, int resamples = 2000);

// The two-sided p-value of the Mann-Whitney U test (normal approximation with continuity and
// tie correction) that the two sets come from the same distribution.
double mannWhitneyP(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace sweep
}  // namespace filterbench
