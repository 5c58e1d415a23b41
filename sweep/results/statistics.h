// The statistics of a sweep: summaries of timing samples, the confidence interval of a
// median, rounds' means on the logarithmic scale, and the intervals of ratios of two cells.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace filterbench {
namespace sweep {

struct Interval {
  double low = 0;
  double high = 0;
};

// The smallest interval that holds both.
Interval hull(Interval a, Interval b);

struct Summary {
  int n = 0;
  double median = 0;
  double min = 0;
  double max = 0;
  double q1 = 0;  // first and third quartile, linearly interpolated
  double q3 = 0;
  Interval median_ci;            // 95%, distribution-free; the whole range while n is too small for one
  bool median_ci_exact = false;  // false while there is none: one round of under 6 samples
  // Where the median of a re-run (as many rounds again) falls, 95%; only from two rounds on.
  Interval rerun;
  bool has_rerun = false;
  // Over exactly two rounds Student's t has one degree of freedom (12.7): the intervals are
  // figures in name only, and the tables say so instead of printing them.
  bool from_two_rounds = false;
};

Summary summarize(const std::vector<std::int64_t>& samples);

// The linearly interpolated quantile (0..1) of sorted values.
double quantile(const std::vector<double>& sorted, double fraction);

double median(std::vector<double> values);

// The natural logarithm of each value, a value below the smallest positive double taken as that:
// times and ratios are judged on their logarithms, where a slowdown and a speed-up weigh alike.
template <typename Number>
std::vector<double> logarithms(const std::vector<Number>& values) {
  std::vector<double> logs;
  logs.reserve(values.size());
  for (Number value : values) logs.push_back(std::log(std::max(static_cast<double>(value), 1e-300)));
  return logs;
}

// The unbiased variance (over n - 1) of at least two values.
double sampleVariance(const std::vector<double>& values);

// The order statistics that bound a 95% confidence interval of the median of n samples:
// 1-based ranks (low, high) with P(low <= median rank <= high) >= 0.95 under the binomial.
// Returns false when even the range (1, n) covers less than 95%.
bool medianRanks(int n, int& low, int& high);

// The interval a cell's figure is reported with: the re-run interval where its rounds give
// one, else the confidence interval; none where neither exists.
Interval reportedInterval(const Summary& summary);
bool hasReportedInterval(const Summary& summary);

// Whether the median's 95% interval lies within +-`fraction` of the median.
bool medianIntervalWithin(const Summary& summary, double fraction);

// The 95% percentile bootstrap interval of median(numerator) / median(denominator), from
// `resamples` resamplings of both sets with a fixed seed, so that the same samples always
// give the same interval. Above 20,000 blocks together: the ratio of the medians'
// distribution-free intervals, which is wider.
Interval bootstrapRatioOfMedians(const std::vector<std::int64_t>& numerator,
                                 const std::vector<std::int64_t>& denominator, int resamples = 2000);

// Student's t distribution: the two-sided p-value of |t| with `df` degrees of freedom, and the
// quantile that leaves `tail` above it.
double studentTwoSidedP(double t, double df);
double studentQuantile(double tail, double df);

// The mean of the logarithms of rounds' medians, taken in the order the rounds ran, and how
// well it is known. A machine's speed drifts over seconds, so neighbouring rounds can be alike
// for reasons that a re-run does not share: from `rounds_for_drift` rounds on, a positive
// correlation between neighbours counts the rounds as fewer, n (1 - r) / (1 + r).
constexpr size_t rounds_for_drift = 6;
struct RoundsMean {
  double log_mean = 0;
  double variance_of_mean = 0;  // of log_mean
  double effective_rounds = 0;
  double degrees_of_freedom = 0;
};
RoundsMean meanOfRounds(const std::vector<double>& medians);

// A summary of samples taken in rounds, each round a separate process. The point estimate is
// the mean of the rounds' medians, so each round weighs the same. With two or more rounds the
// 95% interval is Student's t over the logarithms of the round medians (the round is the unit:
// rounds differ by more than samples within one do; see meanOfRounds), never narrower than the distribution-free
// interval of all samples pooled; with one round it is that interval alone. The re-run
// interval is the prediction interval of a re-run's mean with as many rounds: sqrt(2) wider
// than the confidence interval's Student part, because both runs' means vary.
Summary summarizeRounds(const std::vector<std::vector<std::int64_t>>& rounds);

// The median of each non-empty round.
std::vector<double> roundMedians(const std::vector<std::vector<std::int64_t>>& rounds);

// A ratio of two such estimates with its 95% interval: Welch's interval of the difference of
// the mean log round medians, exp'd. `rerun` is where the same ratio of a re-run falls, 95%:
// the same interval with both variances doubled. `p` is Welch's two-sided p-value that the
// ratio is 1. Valid only with at least two rounds on each side (`valid` false otherwise).
struct RatioEstimate {
  bool valid = false;
  double ratio = 0;
  Interval ci;
  Interval rerun;
  double p = 1;
};
RatioEstimate ratioOfRounds(const std::vector<double>& numerator_medians,
                            const std::vector<double>& denominator_medians);

// Where the next of a series of figures falls, 95%, from the series so far: the half-width of
// Student's prediction interval, on the logarithmic scale, t(k-1) s sqrt(1 + 1/k). 0 for fewer
// than two figures.
double predictionLogHalfWidth(const std::vector<double>& figures);

// Whether two rounds' own intervals fail to overlap: rounds that disagree beyond their noise.
bool roundsDisagree(const std::vector<std::vector<std::int64_t>>& rounds);

}  // namespace sweep
}  // namespace filterbench
