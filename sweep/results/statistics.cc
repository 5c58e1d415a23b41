// The statistics of a sweep.
#include "sweep/results/statistics.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace filterbench {
namespace sweep {
namespace {

// The median of values that may be reordered, as quantile(sorted, 0.5) gives it, in linear time.
double medianInPlace(std::vector<double>& values) {
  const size_t middle = values.size() / 2;
  // This puts the element of rank `middle` in place with nothing greater to its left, so for an
  // even count the other middle value is just the largest of the left part. For 4, 1, 3, 2 the
  // upper value is 3, the lower 2 and the median 2.5. At least one value is needed.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return lower + 0.5 * (upper - lower);
}

// Draws as many samples as there are, with replacement, and takes their median. `samples` must not
// be empty, since its size is the modulus. The caller keeps `scratch` between calls, so its memory
// is reused.
double medianOfResample(const std::vector<std::int64_t>& samples, std::mt19937_64& random,
                        std::vector<double>& scratch) {
  scratch.resize(samples.size());
  for (double& value : scratch) value = static_cast<double>(samples[random() % samples.size()]);
  return medianInPlace(scratch);
}

// Above this many blocks on the two sides together, resampling costs seconds and says no more
// than the medians' own intervals, which are then narrow: see bootstrapRatioOfMedians.
constexpr size_t largest_bootstrap = 20000;

// The regularized incomplete beta function I_x(a, b), by its continued fraction (Lentz).
double incompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // The fraction converges fast only for x below about this bound, so a larger x goes through the
  // symmetry I_x(a, b) = 1 - I_(1-x)(b, a). The swapped call has its x below its own bound and
  // does not swap back.
  if (x > (a + 1) / (a + b + 2)) return 1 - incompleteBeta(b, a, 1 - x);
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log(1 - x)) / a;
  const double tiny = 1e-300;
  double f = 1, c = 1, d = 0;
  for (int i = 0; i <= 400; ++i) {
    const int m = i / 2;
    double numerator;
    if (i == 0) {
      // With this first numerator f converges to 1 + 1/(1 + ...), which is why the return takes 1
      // off again.
      numerator = 1;
    } else if (i % 2 == 0) {
      numerator = m * (b - m) * x / ((a + 2.0 * m - 1) * (a + 2.0 * m));
    } else {
      numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1));
    }
    d = 1 + numerator * d;
    // `tiny` stands in for a vanishing denominator here and in c below, so that neither division
    // is by zero.
    d = 1 / (std::fabs(d) < tiny ? tiny : d);
    c = 1 + numerator / c;
    if (std::fabs(c) < tiny) c = tiny;
    f *= c * d;
    if (std::fabs(1 - c * d) < 1e-12) break;
  }
  return front * (f - 1);
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

// The round's own interval of its median: distribution-free where it exists, else its range.
Interval ownInterval(const std::vector<std::int64_t>& round) {
  const Summary summary = summarize(round);
  return summary.median_ci_exact ? summary.median_ci : Interval{summary.min, summary.max};
}

}  // namespace

double sampleVariance(const std::vector<double>& values) {
  const double centre = mean(values);
  double sum = 0;
  for (double value : values) sum += (value - centre) * (value - centre);
  return sum / static_cast<double>(values.size() - 1);
}

double studentTwoSidedP(double t, double df) {
  // Written as a negation so that a NaN `df` is caught too. A p of 1 means no evidence of a
  // difference.
  if (!(df > 0) || std::isnan(t)) return 1;
  // At t = 0 the last argument is 1 and so is p; as |t| grows it falls towards 0. With df = 1 and
  // t = 1 it is 0.5, and p is 0.5.
  return incompleteBeta(df / 2, 0.5, df / (df + t * t));
}

// Bisection, which works because the p-value falls steadily as t grows. The bracket starts at 0,
// so `tail` must be at most one half; a tail of 0.025 with one degree of freedom gives about 12.7.
double studentQuantile(double tail, double df) {
  double low = 0, high = 1e7;
  for (int i = 0; i < 200; ++i) {
    const double middle = (low + high) / 2;
    if (studentTwoSidedP(middle, df) / 2 > tail)
      low = middle;
    else
      high = middle;
  }
  return (low + high) / 2;
}

std::vector<double> roundMedians(const std::vector<std::vector<std::int64_t>>& rounds) {
  std::vector<double> medians;
  for (const auto& round : rounds) {
    if (!round.empty()) medians.push_back(summarize(round).median);
  }
  return medians;
}

RoundsMean meanOfRounds(const std::vector<double>& medians) {
  RoundsMean result;
  const std::vector<double> logs = logarithms(medians);
  const double n = static_cast<double>(logs.size());
  result.log_mean = mean(logs);
  result.effective_rounds = n;
  // A single round leaves the variance and the degrees of freedom at 0, so callers that need an
  // interval ask for two rounds first.
  if (logs.size() < 2) return result;
  const double variance = sampleVariance(logs);
  // Equal medians would make `squares` zero and the correlation 0/0.
  if (logs.size() >= rounds_for_drift && variance > 0) {
    double lagged = 0, squares = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
      squares += (logs[i] - result.log_mean) * (logs[i] - result.log_mean);
      // Products of neighbours' deviations: the sum depends on the medians being in the order the
      // rounds ran, so they must not be sorted beforehand.
      if (i + 1 < logs.size()) lagged += (logs[i] - result.log_mean) * (logs[i + 1] - result.log_mean);
    }
    // Only a positive correlation is taken: counting a negative one would narrow the interval.
    const double rho = std::clamp(lagged / squares, 0.0, 0.9);
    // Ten rounds with a correlation of 0.5 count as 10 * 0.5 / 1.5 = 3.3. The floor of 2 keeps at
    // least one degree of freedom for Student's t.
    result.effective_rounds = std::max(2.0, n * (1 - rho) / (1 + rho));
  }
  result.variance_of_mean = variance / result.effective_rounds;
  result.degrees_of_freedom = result.effective_rounds - 1;
  return result;
}

Interval hull(Interval a, Interval b) { return {std::min(a.low, b.low), std::max(a.high, b.high)}; }

Summary summarizeRounds(const std::vector<std::vector<std::int64_t>>& rounds) {
  std::vector<std::int64_t> pooled;
  for (const auto& round : rounds) pooled.insert(pooled.end(), round.begin(), round.end());
  // The count, range and quartiles stay those of the pooled samples; only the median and its
  // intervals are replaced below.
  Summary summary = summarize(pooled);
  const std::vector<double> medians = roundMedians(rounds);
  // A median of zero or less has no logarithm to work on, so the pooled summary stands, without a
  // re-run interval.
  if (medians.size() < 2 || *std::min_element(medians.begin(), medians.end()) <= 0) return summary;
  // On the logarithms, so that a wide interval stays above zero, as times do.
  const RoundsMean rounds_mean = meanOfRounds(medians);
  const double centre = rounds_mean.log_mean;
  const double half = studentQuantile(0.025, rounds_mean.degrees_of_freedom) * std::sqrt(rounds_mean.variance_of_mean);
  const double rerun_half = half * std::sqrt(2.0);
  summary.median = mean(medians);
  const Interval point{summary.median, summary.median};
  // Without a distribution-free interval the point takes its place, and the hulls below are not
  // widened by it.
  const Interval blocks = summary.median_ci_exact ? summary.median_ci : point;
  // The figure is the arithmetic mean of the medians, but the interval is centred on their
  // geometric mean, which is never larger: medians 1 and 4 give 2.5 and 2. Taking in `point` makes
  // sure the interval holds the figure it is printed with.
  summary.median_ci = hull(hull({std::exp(centre - half), std::exp(centre + half)}, blocks), point);
  summary.median_ci_exact = true;
  summary.rerun = hull(hull({std::exp(centre - rerun_half), std::exp(centre + rerun_half)}, blocks), point);
  summary.has_rerun = true;
  summary.from_two_rounds = medians.size() == 2;
  return summary;
}

RatioEstimate ratioOfRounds(const std::vector<double>& numerator_medians,
                            const std::vector<double>& denominator_medians) {
  RatioEstimate estimate;
  if (numerator_medians.empty() || denominator_medians.empty()) return estimate;
  estimate.ratio = mean(numerator_medians) / mean(denominator_medians);
  // The ratio is already set here, so one round a side still gives a figure, with `valid` false.
  if (numerator_medians.size() < 2 || denominator_medians.size() < 2) return estimate;
  const RoundsMean top = meanOfRounds(numerator_medians), bottom = meanOfRounds(denominator_medians);
  const double a = top.variance_of_mean;
  const double b = bottom.variance_of_mean;
  const double difference = top.log_mean - bottom.log_mean;
  const double error = std::sqrt(a + b);
  const Interval point{estimate.ratio, estimate.ratio};
  estimate.valid = true;
  // Neither side's medians vary, so t would divide by zero: the interval shrinks to the ratio, and
  // p only says whether the two levels are equal.
  if (error <= 0) {
    estimate.ci = estimate.rerun = point;
    estimate.p = difference == 0 ? 1 : 0;
    return estimate;
  }
  // Welch-Satterthwaite degrees of freedom.
  const double df = (a + b) * (a + b) / (a * a / top.degrees_of_freedom + b * b / bottom.degrees_of_freedom);
  // Equal variances with 9 degrees of freedom a side give `df` = 18; if one side does not vary,
  // `df` is the other side's alone.
  const double half = studentQuantile(0.025, df) * error;
  estimate.ci = hull({std::exp(difference - half), std::exp(difference + half)}, point);
  estimate.rerun =
      hull({std::exp(difference - half * std::sqrt(2.0)), std::exp(difference + half * std::sqrt(2.0))}, point);
  estimate.p = studentTwoSidedP(difference / error, df);
  return estimate;
}

bool roundsDisagree(const std::vector<std::vector<std::int64_t>>& rounds) {
  // A round of one or two blocks says too little of its own spread to be judged.
  std::vector<Interval> own;
  for (const auto& round : rounds) {
    if (round.size() >= 3) own.push_back(ownInterval(round));
  }
  for (size_t i = 0; i < own.size(); ++i) {
    for (size_t j = i + 1; j < own.size(); ++j) {
      // Intervals that merely touch count as overlapping.
      if (own[i].high < own[j].low || own[j].high < own[i].low) return true;
    }
  }
  return false;
}

double quantile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const double position = fraction * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<size_t>(std::floor(position));
  // At fraction 1 there is no value above the last, so the index is held there. Four values at
  // fraction 0.25 give position 0.75, three quarters of the way from the first to the second.
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (position - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

double median(std::vector<double> values) { return medianInPlace(values); }

bool medianRanks(int n, int& low, int& high) {
  low = 1;
  high = n;
  // P(B <= k) for B ~ Binomial(n, 1/2), built up term by term on logarithms: linear in n.
  double log_term = -n * std::log(2.0);
  double below = std::exp(log_term);
  // Five samples leave 2/32 = 6.25% outside their range and fail; six leave 2/64 = 3.1% and pass.
  // On failure the ranks are already 1 and n, which is how `summarize` comes to give the whole
  // range.
  if (n < 1 || 2 * below > 0.05) return false;
  // The widest symmetric pair of ranks whose tails hold at most 2.5% each.
  for (int k = 0; low + 1 < high - 1; ++k) {
    // The step from C(n, k) to C(n, k + 1). For n = 10 the tail grows from 1/1024 to 11/1024,
    // which moves the ranks to 2 and 9, then to 56/1024, above 2.5%, which ends the loop.
    log_term += std::log(static_cast<double>(n - k)) - std::log(k + 1.0);
    below += std::exp(log_term);
    if (below > 0.025) break;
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
  // The ranks count from 1, the vector from 0.
  summary.median_ci = {sorted[low - 1], sorted[high - 1]};
  return summary;
}

double predictionLogHalfWidth(const std::vector<double>& figures) {
  if (figures.size() < 2) return 0;
  const double k = static_cast<double>(figures.size());
  // Under the root, the 1 is the next figure's own scatter and 1 / k the uncertainty of the mean
  // so far.
  return studentQuantile(0.025, k - 1) * std::sqrt(sampleVariance(logarithms(figures)) * (1 + 1 / k));
}

Interval reportedInterval(const Summary& summary) { return summary.has_rerun ? summary.rerun : summary.median_ci; }

// To be asked before `reportedInterval`, which returns the samples' plain range when neither
// interval exists.
bool hasReportedInterval(const Summary& summary) { return summary.has_rerun || summary.median_ci_exact; }

bool medianIntervalWithin(const Summary& summary, double fraction) {
  if (!summary.median_ci_exact || summary.median <= 0) return false;
  // Each side is held to the limit by itself, as the interval need not be symmetric: at 5% of a
  // median of 100, 96 to 104 passes and 94 to 103 does not.
  return summary.median - summary.median_ci.low <= fraction * summary.median &&
         summary.median_ci.high - summary.median <= fraction * summary.median;
}

Interval bootstrapRatioOfMedians(const std::vector<std::int64_t>& numerator,
                                 const std::vector<std::int64_t>& denominator, int resamples) {
  if (numerator.empty() || denominator.empty()) return {};
  if (numerator.size() + denominator.size() > largest_bootstrap) {
    // The ratio of the two medians' distribution-free intervals: wider than the bootstrap's,
    // never narrower, and found in the time of a sort.
    const Summary top = summarize(numerator), bottom = summarize(denominator);
    // Without both intervals, or with a lower bound of zero to divide by, the bootstrap below runs
    // despite the size.
    if (top.median_ci_exact && bottom.median_ci_exact && bottom.median_ci.low > 0) {
      return {top.median_ci.low / bottom.median_ci.high, top.median_ci.high / bottom.median_ci.low};
    }
  }
  std::mt19937_64 random(20261214);
  std::vector<double> ratios, scratch;
  ratios.reserve(static_cast<size_t>(resamples));
  for (int i = 0; i < resamples; ++i) {
    // Both sides draw from one generator in turn, so changing the order of these two calls changes
    // the interval that given samples produce.
    const double top = medianOfResample(numerator, random, scratch);
    const double bottom = medianOfResample(denominator, random, scratch);
    ratios.push_back(top / bottom);
  }
  std::sort(ratios.begin(), ratios.end());
  return {quantile(ratios, 0.025), quantile(ratios, 0.975)};
}

}  // namespace sweep
}  // namespace filterbench
