// Where a series of sweeps stepped to a new level.
#include "sweep/results/steps.h"

#include <algorithm>
#include <cmath>

#include "sweep/results/statistics.h"

namespace filterbench {
namespace sweep {
namespace {

// Below this the sweeps are copies of one file rather than runs: a standard deviation of 0.1%.
constexpr double least_noise_variance = 1e-6;
// The noise is pooled over n - 2 degrees of freedom, which two sweeps a side keep above zero.
static_assert(sweeps_per_side >= 2, "a segment needs three sweeps or more");

// A run of sweeps [begin, end) against the rest of a segment, and Student's t between them.
struct Split {
  size_t begin = 0;
  size_t end = 0;
  double t = 0;
  double difference = 0;  // of the mean logarithms
};

// Running sums over a segment (from its first value, so that a flat series sums to zero), from
// which the t of any run against the rest is a few operations.
class Segment {
 public:
  Segment(const std::vector<double>& logs, size_t begin, size_t end)
      : begin_(begin), sums_(1, 0), squares_(1, 0), reciprocals_(1, 0) {
    for (size_t i = begin; i < end; ++i) {
      const double value = logs[i] - logs[begin];
      sums_.push_back(sums_.back() + value);
      squares_.push_back(squares_.back() + value * value);
      reciprocals_.push_back(1 / static_cast<double>(reciprocals_.size()));
    }
  }
  size_t size() const { return sums_.size() - 1; }

  // The lengths of run that may differ from the rest of the segment by `least` or more, true
  // at each. The difference of k sweeps' mean from the others' is at most
  // sqrt(n * scatter / (k * (n - k))) (Cauchy and Schwarz, the scatter taken about the mean),
  // which rules out most lengths of a segment of noise at once; those left are bounded by the
  // mean of the k highest less the mean of the others, and the mean of the lowest k less that of
  // the others, which needs only the extremes sorted. Each bound is compared with room for its
  // own rounding, so that it never drops a run that the sums below would keep.
  std::vector<bool> lengthsThatMayDiffer(double least) const {
    const size_t n = size();
    std::vector<bool> may(n + 1, false);
    if (n < 2) return may;
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = sums_[i + 1] - sums_[i];
    const double total = sums_[n], mean = total / static_cast<double>(n);
    double scatter = 0;
    for (double value : values) scatter += (value - mean) * (value - mean);
    const double within = least * (1 - 1e-6) - 1e-9;
    // The first bound reaches `within` where k * (n - k) is at most this.
    const double most_product =
        within > 0 ? static_cast<double>(n) * scatter / (within * within) * (1 + 1e-8) : static_cast<double>(n) * n;
    std::vector<size_t> open;  // the lengths the first bound leaves
    size_t widest = 0;         // the most values of either end that those need
    for (size_t k = 1; k < n; ++k) {
      if (static_cast<double>(k) * static_cast<double>(n - k) > most_product) continue;
      open.push_back(k);
      widest = std::max(widest, std::min(k, n - k));
    }
    if (open.empty()) return may;
    // The sums of the lowest and of the highest m values, m up to widest.
    if (2 * widest >= n) {
      std::sort(values.begin(), values.end());
    } else {
      std::nth_element(values.begin(), values.begin() + static_cast<long>(widest), values.end());
      std::sort(values.begin(), values.begin() + static_cast<long>(widest));
      std::nth_element(values.begin() + static_cast<long>(widest), values.end() - static_cast<long>(widest),
                       values.end());
      std::sort(values.end() - static_cast<long>(widest), values.end());
    }
    std::vector<double> lowest(widest + 1, 0), highest(widest + 1, 0);
    for (size_t m = 1; m <= widest; ++m) {
      lowest[m] = lowest[m - 1] + values[m - 1];
      highest[m] = highest[m - 1] + values[n - m];
    }
    for (size_t k : open) {
      const double top = k <= widest ? highest[k] : total - lowest[n - k];
      const double bottom = k <= widest ? lowest[k] : total - highest[n - k];
      const double inside = static_cast<double>(k), outside = static_cast<double>(n - k);
      may[k] =
          top / inside - (total - top) / outside >= within || (total - bottom) / outside - bottom / inside >= within;
    }
    return may;
  }

  // About the difference of the mean logarithms of the run [begin, end) and the rest of the
  // segment, by multiplications instead of divisions: within a few units of the last place of
  // the logarithms, far inside the millionth of the least change that a first look leaves.
  double roughDifference(size_t begin, size_t end) const {
    const size_t n = size(), inside = end - begin;
    const double inside_sum = sums_[end] - sums_[begin], outside_sum = sums_[n] - inside_sum;
    return inside_sum * reciprocals_[inside] - outside_sum * reciprocals_[n - inside];
  }

  // The run [begin, end) of this segment against the rest of it, noise pooled from both.
  Split split(size_t begin, size_t end) const {
    const size_t n = size();
    const double inside = static_cast<double>(end - begin), outside = static_cast<double>(n - (end - begin));
    const double inside_sum = sums_[end] - sums_[begin], outside_sum = sums_[n] - inside_sum;
    const double scatter =
        std::max(0.0, squares_[n] - inside_sum * inside_sum / inside - outside_sum * outside_sum / outside);
    const double noise = std::max(scatter / static_cast<double>(n - 2), least_noise_variance);
    const double t =
        std::fabs(inside_sum / inside - outside_sum / outside) / std::sqrt(noise * (1 / inside + 1 / outside));
    return {begin_ + begin, begin_ + end, t, inside_sum / inside - outside_sum / outside};
  }

 private:
  size_t begin_;
  std::vector<double> sums_, squares_, reciprocals_;
};

// Keeps the widest split of those that changed by at least `least`; counts every split tried.
// A split that changed less is counted without its t: most of a long line's are such.
struct Widest {
  double least = 0;  // of the logarithms
  double tried = 0;
  Split best;
  void consider(const Segment& segment, size_t begin, size_t end) {
    ++tried;
    if (std::fabs(segment.roughDifference(begin, end)) < least * (1 - 1e-6)) return;
    const Split split = segment.split(begin, end);
    if (std::fabs(split.difference) >= least && split.t > best.t) best = split;
  }
};

// Whether the widest of the splits tried in a segment of n is beyond chance.
bool beyondChance(const Widest& widest, size_t n, double chance) {
  return widest.best.t > 0 && studentTwoSidedP(widest.best.t, static_cast<double>(n - 2)) * widest.tried < chance;
}

// One level change: the segment's head against its tail.
Widest widestStep(const Segment& segment, const std::vector<bool>& may_differ, double least) {
  Widest widest;
  widest.least = least;
  const size_t n = segment.size();
  for (size_t k = sweeps_per_side; k + sweeps_per_side <= n; ++k) {
    if (may_differ[n - k])
      widest.consider(segment, k, n);
    else
      ++widest.tried;
  }
  return widest;
}

// A level that came and went: a run inside the segment against the sweeps on both its sides.
// One split cannot see it when the run is the segment's middle third: each half holds part of it.
Widest widestRun(const Segment& segment, const std::vector<bool>& may_differ, double least) {
  Widest widest;
  widest.least = least;
  const size_t n = segment.size();
  std::vector<size_t> lengths;  // of the runs that may differ, shortest first
  for (size_t k = sweeps_per_side; k < n; ++k) {
    if (may_differ[k]) lengths.push_back(k);
  }
  size_t skipped = 0;  // the runs not considered, for the count of those tried
  for (size_t begin = 1; begin < n; ++begin) {
    // The runs [begin, end) with end < n and at least sweeps_per_side sweeps outside them.
    const size_t last_end = std::min(n - 1, n + begin - std::min(n + begin, sweeps_per_side));
    if (last_end >= begin + sweeps_per_side) skipped += last_end - begin - sweeps_per_side + 1;
    for (size_t k : lengths) {
      const size_t end = begin + k;
      if (end > last_end) break;
      --skipped;
      widest.consider(segment, begin, end);
    }
  }
  widest.tried += static_cast<double>(skipped);
  return widest;
}

void findIn(const std::vector<double>& logs, size_t begin, size_t end, double least, std::vector<size_t>& steps) {
  const size_t n = end - begin;
  if (n < 2 * sweeps_per_side) return;
  const Segment segment(logs, begin, end);
  // Half the chance of a false step to each kind of change.
  const std::vector<bool> may_differ = segment.lengthsThatMayDiffer(least);
  Widest found = widestStep(segment, may_differ, least);
  if (!beyondChance(found, n, false_step_chance / 2)) {
    found = widestRun(segment, may_differ, least);
    if (!beyondChance(found, n, false_step_chance / 2)) return;
  }
  const Split split = found.best;
  for (size_t at : {split.begin, split.end}) {
    if (at > begin && at < end) steps.push_back(at);
  }
  findIn(logs, begin, split.begin, least, steps);
  findIn(logs, split.begin, split.end, least, steps);
  findIn(logs, split.end, end, least, steps);
}

}  // namespace

double levelOfRounds(const std::vector<double>& round_medians) {
  std::vector<double> sorted = round_medians;
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0 : quantile(sorted, 0.25);
}

std::vector<size_t> findSteps(const std::vector<double>& levels, double least_change) {
  const std::vector<double> logs = logarithms(levels);
  std::vector<size_t> steps;
  findIn(logs, 0, logs.size(), std::log1p(least_change), steps);
  std::sort(steps.begin(), steps.end());
  return steps;
}

}  // namespace sweep
}  // namespace filterbench
