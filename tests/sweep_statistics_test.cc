// The sweep's statistics and cross-check on crafted inputs.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "process/allocator.h"
#include "process/scheduling.h"
#include "sweep/measure/cross_check.h"
#include "sweep/measure/round_plan.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/measure/rounds.h"
#include "sweep/measure/sampler.h"
#include "sweep/results/comparison.h"
#include "sweep/results/pairing.h"
#include "sweep/results/results.h"
#include "sweep/results/statistics.h"
#include "sweep/results/steps.h"

namespace filterbench {
namespace sweep {
namespace {

// An operation's label names its parameters where they are not the defaults, and a label read
// back names only what a scan can measure, in the one spelling the tables use.
TEST(OperationLabels, NameTheParametersAndReadBackOnlyTheirOwnSpelling) {
  struct Case {
    const char* label;
    bool valid;
    const char* operation;
    OperationParameters parameters;
  };
  const Case cases[] = {
      {"filter2d", true, "filter2d", {}},
      {"filter2d-k15", true, "filter2d", {15, 3, false}},
      {"filter2d-k1", true, "filter2d", {1, 3, false}},
      {"canny", true, "canny", {}},
      {"canny-a7", true, "canny", {5, 7, false}},
      {"canny-l2", true, "canny", {5, 3, true}},
      {"canny-a5-l2", true, "canny", {5, 5, true}},
      {"canny-tp", true, "canny", {5, 3, false, true}},
      {"filter2d-k15-tp", true, "filter2d", {15, 3, false, true}},
      {"canny-a5-l2-tp", true, "canny", {5, 5, true, true}},
      {"canny-tp-l2", false, "", {}},
      {"upload-tp", false, "", {}},
      {"upload", true, "upload", {}},
      {"filter2d-k5", false, "", {}},  // the default has no suffix
      {"filter2d-k4", false, "", {}},
      {"filter2d-k33", false, "", {}},
      {"filter2d-k015", false, "", {}},
      {"canny-a3", false, "", {}},
      {"canny-a4", false, "", {}},
      {"canny-l2-a7", false, "", {}},
      {"canny-k15", false, "", {}},
      {"filter2d-l2", false, "", {}},
      {"canny-", false, "", {}},
  };
  for (const Case& c : cases) {
    std::string operation;
    OperationParameters parameters;
    EXPECT_EQ(parseOperationLabel(c.label, operation, parameters), c.valid) << c.label;
    if (!c.valid) continue;
    EXPECT_EQ(operation, c.operation) << c.label;
    EXPECT_TRUE(parameters == c.parameters) << c.label;
    EXPECT_EQ(operationLabel(operation, parameters), c.label);
  }
}

TEST(SweepStatistics, SummarizesSamplesWhateverTheirOrder) {
  const Summary summary = summarize({40, 10, 30, 20, 50, 60, 70, 80, 90});
  EXPECT_EQ(summary.n, 9);
  EXPECT_DOUBLE_EQ(summary.median, 50);
  EXPECT_DOUBLE_EQ(summary.min, 10);
  EXPECT_DOUBLE_EQ(summary.max, 90);
  EXPECT_DOUBLE_EQ(summary.q1, 30);
  EXPECT_DOUBLE_EQ(summary.q3, 70);
  // Ranks 2 and 8 of 9 bound the median with at least 95%.
  EXPECT_TRUE(summary.median_ci_exact);
  EXPECT_DOUBLE_EQ(summary.median_ci.low, 20);
  EXPECT_DOUBLE_EQ(summary.median_ci.high, 80);
  EXPECT_DOUBLE_EQ(summarize({1, 2, 3, 4}).median, 2.5);
}

struct RanksCase {
  int n;
  bool exists;
  int low;
  int high;
};

class MedianRanksTest : public ::testing::TestWithParam<RanksCase> {};

TEST_P(MedianRanksTest, AreTheWidestPairWithinTheBinomialTails) {
  int low = 0, high = 0;
  EXPECT_EQ(medianRanks(GetParam().n, low, high), GetParam().exists);
  if (!GetParam().exists) return;
  EXPECT_EQ(low, GetParam().low);
  EXPECT_EQ(high, GetParam().high);
}

// Published tables of distribution-free median intervals (e.g. Conover) give these ranks.
INSTANTIATE_TEST_SUITE_P(Ranks, MedianRanksTest,
                         ::testing::Values(RanksCase{1, false, 0, 0}, RanksCase{5, false, 0, 0},
                                           RanksCase{6, true, 1, 6}, RanksCase{9, true, 2, 8},
                                           RanksCase{10, true, 2, 9}, RanksCase{20, true, 6, 15},
                                           RanksCase{29, true, 9, 21}));

// The ranks against the binomial tail summed term by term, and a million blocks summarized
// and compared in the time of a sort (the sums once took time quadratic in the blocks).
TEST(SweepStatistics, MedianRanksHoldForManyBlocks) {
  for (int n : {6, 7, 50, 101, 1000, 1001}) {
    int low = 0, high = 0;
    ASSERT_TRUE(medianRanks(n, low, high)) << n;
    auto tail = [n](int k) {  // P(B <= k), B ~ Binomial(n, 1/2)
      double sum = 0;
      for (int i = 0; i <= k; ++i)
        sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) - n * std::log(2.0));
      return sum;
    };
    EXPECT_EQ(high, n + 1 - low) << n;
    if (low > 1) {
      EXPECT_LE(tail(low - 1), 0.025) << n;
    }
    EXPECT_GT(tail(low), 0.025) << n;
  }
  int low = 0, high = 0;
  ASSERT_TRUE(medianRanks(1000000, low, high));
  EXPECT_NEAR(low, 500000 - 1.96 * 500, 2);  // the normal approximation: n/2 - 1.96 sqrt(n)/2

  std::vector<std::int64_t> many(1000000);
  std::mt19937_64 random(7);
  for (std::int64_t& sample : many) sample = 1000 + static_cast<std::int64_t>(random() % 21);
  const Summary summary = summarize(many);
  EXPECT_TRUE(summary.median_ci_exact);
  EXPECT_DOUBLE_EQ(summary.median_ci.low, 1010);
  const Interval ratio = bootstrapRatioOfMedians(many, many);
  EXPECT_LE(ratio.low, 1.0);
  EXPECT_GE(ratio.high, 1.0);
  EXPECT_LT(ratio.high - ratio.low, 0.01);
}

TEST(SweepStatistics, TheMedianIntervalMeetsTheTargetOnlyWhenNarrowAndKnown) {
  std::vector<std::int64_t> steady(9, 1000);
  steady[0] = 990;
  steady[8] = 1010;
  EXPECT_TRUE(medianIntervalWithin(summarize(steady), 0.02));
  std::vector<std::int64_t> spread = {700, 800, 900, 950, 1000, 1050, 1100, 1200, 1300};
  EXPECT_FALSE(medianIntervalWithin(summarize(spread), 0.02));
  EXPECT_FALSE(medianIntervalWithin(summarize({1000, 1000, 1000, 1000, 1000}), 0.02));  // too few for 95%
}

TEST(SweepStatistics, TheBootstrapIntervalIsReproducibleAndHoldsTheRatioOfMedians) {
  const std::vector<std::int64_t> cpu = {100, 104, 98, 101, 99, 103, 97, 102};
  const std::vector<std::int64_t> gpu = {50, 52, 49, 51, 48, 50, 53, 47};
  const Interval first = bootstrapRatioOfMedians(cpu, gpu);
  const Interval again = bootstrapRatioOfMedians(cpu, gpu);
  EXPECT_EQ(first.low, again.low);
  EXPECT_EQ(first.high, again.high);
  const double ratio = summarize(cpu).median / summarize(gpu).median;
  EXPECT_LT(first.low, ratio);
  EXPECT_GT(first.high, ratio);
  EXPECT_GT(first.low, 1.8);
  EXPECT_LT(first.high, 2.2);
}

TEST(SweepStatistics, StudentsTMatchesItsTables) {
  EXPECT_NEAR(studentQuantile(0.025, 1), 12.706, 0.001);
  EXPECT_NEAR(studentQuantile(0.025, 2), 4.303, 0.001);
  EXPECT_NEAR(studentQuantile(0.025, 10), 2.228, 0.001);
  EXPECT_NEAR(studentTwoSidedP(2.228, 10), 0.05, 0.0005);
  EXPECT_NEAR(studentTwoSidedP(0, 5), 1.0, 1e-9);
}

std::vector<std::int64_t> blocksAround(double centre) {
  std::vector<std::int64_t> blocks;
  for (int i = -4; i <= 4; ++i) blocks.push_back(static_cast<std::int64_t>(centre * (1 + i * 0.002)));
  return blocks;
}

TEST(SweepStatistics, RoundsThatDisagreeWidenTheIntervalAndIdenticalRoundsDoNot) {
  const std::vector<std::vector<std::int64_t>> same = {blocksAround(1000), blocksAround(1000), blocksAround(1000)};
  const std::vector<std::vector<std::int64_t>> apart = {blocksAround(900), blocksAround(1000), blocksAround(1100)};
  std::vector<std::int64_t> pooled_apart;
  for (const auto& round : apart) pooled_apart.insert(pooled_apart.end(), round.begin(), round.end());

  const Summary identical = summarizeRounds(same);
  const Summary pooled = summarize(blocksAround(1000));
  EXPECT_NEAR(identical.median, 1000, 1);
  EXPECT_NEAR(identical.median_ci.low, summarize({same[0].begin(), same[0].end()}).median_ci.low, 2);
  EXPECT_LT(identical.median_ci.high - identical.median_ci.low, 0.02 * 1000);
  EXPECT_GT(pooled.median_ci.high, 0);

  const Summary disagreeing = summarizeRounds(apart);
  const Summary blocks_only = summarize(pooled_apart);
  EXPECT_NEAR(disagreeing.median, 1000, 1);
  EXPECT_GT(disagreeing.median_ci.high - disagreeing.median_ci.low,
            2 * (blocks_only.median_ci.high - blocks_only.median_ci.low));
  // Student's t with two degrees of freedom over the logarithms of the three round medians; a
  // re-run's mean varies as much as this one's, so its interval is sqrt(2) wider.
  const std::vector<double> logs = {std::log(900.0), std::log(1000.0), std::log(1100.0)};
  const double centre = (logs[0] + logs[1] + logs[2]) / 3;
  double squares = 0;
  for (double value : logs) squares += (value - centre) * (value - centre);
  const double spread = 4.303 * std::sqrt(squares / 2);
  EXPECT_NEAR(disagreeing.median_ci.high, std::exp(centre + spread / std::sqrt(3.0)), 2);
  EXPECT_NEAR(disagreeing.median_ci.low, std::exp(centre - spread / std::sqrt(3.0)), 2);
  ASSERT_TRUE(disagreeing.has_rerun);
  EXPECT_NEAR(disagreeing.rerun.high, std::exp(centre + spread * std::sqrt(2.0 / 3)), 2);
  EXPECT_NEAR(identical.rerun.low, identical.median_ci.low, 2);
  EXPECT_TRUE(roundsDisagree(apart));
  EXPECT_FALSE(roundsDisagree(same));
  // One round: the distribution-free interval of its blocks alone, and nothing to say of a re-run.
  EXPECT_EQ(summarizeRounds({blocksAround(1000)}).median_ci.low, pooled.median_ci.low);
  EXPECT_FALSE(summarizeRounds({blocksAround(1000)}).has_rerun);
  // Rounds far apart never give an interval below zero.
  EXPECT_GT(summarizeRounds({blocksAround(100), blocksAround(2000), blocksAround(9000)}).rerun.low, 0);
}

// What the intervals promise, tried on machines whose speed moves between rounds by 10% (log
// normal), each round's blocks scattered by 1% around its own median.
TEST(SweepStatistics, TheRerunIntervalHoldsTheNextRunsMedianNineteenTimesInTwenty) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> machine(0, 0.10), block(0, 0.01);
  auto sweep = [&](int rounds) {
    std::vector<std::vector<std::int64_t>> samples(static_cast<size_t>(rounds));
    for (auto& round : samples) {
      const double speed = std::exp(machine(random));
      for (int i = 0; i < 10; ++i) round.push_back(static_cast<std::int64_t>(1e6 * speed * std::exp(block(random))));
    }
    return summarizeRounds(samples);
  };
  for (int rounds : {3, 5}) {
    const int trials = 4000;
    int rerun_holds = 0, ci_holds_truth = 0;
    for (int i = 0; i < trials; ++i) {
      const Summary first = sweep(rounds), again = sweep(rounds);
      rerun_holds += first.rerun.low <= again.median && again.median <= first.rerun.high;
      const double truth = 1e6;  // the machine's typical block, the centre of its speeds
      ci_holds_truth += first.median_ci.low <= truth && truth <= first.median_ci.high;
    }
    EXPECT_NEAR(rerun_holds / static_cast<double>(trials), 0.95, 0.02) << rounds << " rounds";
    EXPECT_NEAR(ci_holds_truth / static_cast<double>(trials), 0.95, 0.02) << rounds << " rounds";
  }
}

// The same promise where the whole machine moves between sweeps by 10% and hardly within one:
// five earlier sweeps' figures say how far, and the next sweep's median falls inside this one's
// re-run interval nineteen times in twenty. A speed-up's, the processor and the device moving
// apart, holds it more often than that: its two cells' spreads are combined as they stand, each
// with its own few sweeps' quantile (about 99 times in 100 here; 93 without the re-run's share).
TEST(SweepStatistics, TheRerunIntervalWithEarlierSweepsHoldsTheNextSweepNineteenTimesInTwenty) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> machine(0, 0.10), block(0, 0.001);
  auto cellOf = [&](const std::string& device, int samples_a_round) {
    Cell cell;
    cell.picture = "p.png";
    cell.unit = device.empty() ? "cpu" : "gpu";
    cell.device = device;
    cell.operation = "canny";
    const double speed = std::exp(machine(random));
    for (int round = 1; round <= 10; ++round) {
      std::vector<std::int64_t> samples;
      for (int i = 0; i < samples_a_round; ++i) {
        samples.push_back(static_cast<std::int64_t>(1e6 * speed * std::exp(block(random))));
      }
      cell.rounds.push_back({round, 1, {}, 0, samples});
    }
    cell.finish(0.05);
    return cell;
  };
  auto withEarlierSweeps = [&](Cell cell, const std::string& device, int samples_a_round) {
    std::vector<double> earlier;
    for (int e = 0; e < min_earlier_sweeps; ++e) earlier.push_back(cellOf(device, samples_a_round).summary.median);
    cell.earlier_sweeps = min_earlier_sweeps;
    cell.between_sweeps_log_half = predictionLogHalfWidth(earlier);
    cell.finish(0.05);
    return cell;
  };
  int holds = 0;
  const int trials = 2000;
  for (int i = 0; i < trials; ++i) {
    const Cell cell = withEarlierSweeps(cellOf("", 5), "", 5);
    ASSERT_TRUE(cell.summary.has_rerun);
    const double next = cellOf("", 5).summary.median;
    holds += cell.summary.rerun.low <= next && next <= cell.summary.rerun.high;
  }
  EXPECT_NEAR(holds / static_cast<double>(trials), 0.95, 0.015);
  int speedups_hold = 0;
  const int speedup_trials = 1000;
  for (int i = 0; i < speedup_trials; ++i) {
    SweepResult result;
    result.cells = {withEarlierSweeps(cellOf("", 2), "", 2), withEarlierSweeps(cellOf("gpu0", 2), "gpu0", 2)};
    deriveComparisons(result);
    ASSERT_EQ(result.speedups.size(), 1u);
    ASSERT_TRUE(result.speedups[0].has_rerun);
    const double next = cellOf("", 2).summary.median / cellOf("gpu0", 2).summary.median;
    speedups_hold += result.speedups[0].rerun.low <= next && next <= result.speedups[0].rerun.high;
  }
  EXPECT_GE(speedups_hold / static_cast<double>(speedup_trials), 0.96);
}

TEST(SweepStatistics, ARatioOverRoundsHasWelchsIntervalAndNeedsTwoRoundsASide) {
  const RatioEstimate doubled = ratioOfRounds({2000, 2040, 1980}, {1000, 1010, 990});
  ASSERT_TRUE(doubled.valid);
  EXPECT_NEAR(doubled.ratio, 2.0, 0.02);
  EXPECT_GT(doubled.ci.low, 1.8);
  EXPECT_LT(doubled.ci.high, 2.2);
  EXPECT_LT(doubled.p, 0.001);
  const RatioEstimate noise = ratioOfRounds({1000, 1050, 960}, {1010, 970, 1040});
  EXPECT_LT(noise.ci.low, 1.0);
  EXPECT_GT(noise.ci.high, 1.0);
  EXPECT_GT(noise.p, 0.5);
  EXPECT_FALSE(ratioOfRounds({1000}, {1000, 1010}).valid);
  // A re-run's ratio: the same interval with both sides' variances doubled.
  EXPECT_NEAR(std::log(noise.rerun.high / noise.ratio), std::sqrt(2.0) * std::log(noise.ci.high / noise.ratio), 0.01);
}

TEST(SweepStatistics, SpeedupsAndBreakEvenComeFromTheCells) {
  SweepResult result;
  auto cell = [&](const std::string& picture, double megapixels, const std::string& device, std::int64_t ns) {
    Cell c;
    c.picture = picture;
    c.megapixels = megapixels;
    c.unit = device.empty() ? "cpu" : "gpu";
    c.device = device;
    c.operation = "canny";
    c.calls_per_block = 5;
    c.samples_ns = {ns, ns, ns, ns, ns, ns};
    c.summary = summarize(c.samples_ns);
    result.cells.push_back(c);
  };
  // The device loses on the small picture, wins on the two larger ones.
  cell("small", 0.3, "", 100), cell("small", 0.3, "gpu0", 200);
  cell("middle", 2.0, "", 400), cell("middle", 2.0, "gpu0", 200);
  cell("large", 33.0, "", 1600), cell("large", 33.0, "gpu0", 400);
  deriveComparisons(result);
  ASSERT_EQ(result.speedups.size(), 3u);
  EXPECT_DOUBLE_EQ(result.speedups[0].value, 0.5);
  EXPECT_DOUBLE_EQ(result.speedups[2].value, 4.0);
  ASSERT_EQ(result.break_evens.size(), 1u);
  EXPECT_TRUE(result.break_evens[0].found);
  EXPECT_EQ(result.break_evens[0].picture, "middle");
}

// A program that processes frames one after another in a fresh process: after how many the
// device's total, its first call included, stays below the processor's; never where the device
// is not faster.
TEST(SweepStatistics, TheDevicePaysOffAfterItsFirstCallsCost) {
  struct Case {
    std::int64_t cpu_call, cpu_first, gpu_call, gpu_first;
    long frames;  // 0: never
  };
  const Case cases[] = {
      {10'000'000, 12'000'000, 5'000'000, 100'000'000, 19},  // 12 + 18 x 10 = 192 > 100 + 18 x 5 = 190
      {10'000'000, 12'000'000, 5'000'000, 8'000'000, 1},     // cheaper from the first frame on
      {10'000'000, 12'000'000, 20'000'000, 8'000'000, 0},    // slower a frame: never
  };
  for (const Case& c : cases) {
    SweepResult result;
    for (const bool device : {false, true}) {
      Cell cell;
      cell.picture = "p";
      cell.megapixels = 1;
      cell.unit = device ? "gpu" : "cpu";
      cell.device = device ? "gpu0" : "";
      cell.operation = "canny";
      cell.calls_per_block = 5;
      const std::int64_t call = device ? c.gpu_call : c.cpu_call;
      for (int r = 1; r <= 4; ++r) {
        CellRound round;
        round.round = r;
        round.first_ns = device ? c.gpu_first : c.cpu_first;
        for (int i = 0; i < 5; ++i) round.samples_ns.push_back(5 * call + (i - 2) * call / 100);
        cell.rounds.push_back(round);
      }
      cell.finish(0.05);
      result.cells.push_back(cell);
    }
    deriveComparisons(result);
    ASSERT_EQ(result.speedups.size(), 1u);
    EXPECT_EQ(result.speedups[0].pays_off_after, c.frames) << c.gpu_first;
    EXPECT_EQ(result.speedups[0].pays_off_cold, -1);  // not measured
    // Measured builds count in place of the round's first call: from warm caches the same, from
    // empty ones a second more, which the 5 ms a frame saved repays in about 200 frames more.
    result.cells[1].build_warm_ns = c.gpu_first;
    result.cells[1].build_cold_ns = c.gpu_first + 1'000'000'000;
    deriveComparisons(result);
    EXPECT_EQ(result.speedups[0].pays_off_warm, c.frames) << c.gpu_first;
    EXPECT_EQ(result.speedups[0].pays_off_cold, c.frames == 0   ? 0
                                                : c.frames == 1 ? 201
                                                                : c.frames + 200)
        << c.gpu_first;
  }
}

struct CheckCase {
  const char* name;
  const char* operation;
  std::vector<cv::Point> changed;  // the pixels the device got otherwise
  int by;                          // grey levels
  bool agrees;
};

class CrossCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CrossCheckTest, FlagsWhatIsBeyondTheTolerance) {
  cv::Mat processor(20, 30, CV_8UC1, cv::Scalar(100));
  cv::Mat device = processor.clone();
  for (const cv::Point& pixel : GetParam().changed) device.at<uchar>(pixel) = static_cast<uchar>(100 + GetParam().by);
  const CrossCheck check = compareResults(processor, device, GetParam().operation);
  EXPECT_EQ(check.agrees, GetParam().agrees) << GetParam().name << ": " << check.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossCheckTest,
    ::testing::Values(
        CheckCase{"same", "filter2d", {{5, 5}}, 0, true}, CheckCase{"one grey level", "filter2d", {{5, 5}}, 1, true},
        CheckCase{"two grey levels", "filter2d", {{5, 5}}, 2, false},
        CheckCase{"edge in the frame", "canny", {{1, 10}}, 155, true},
        CheckCase{"edge inside the frame", "canny", {{2, 10}}, 155, false},
        CheckCase{"edge chain from the frame inward", "canny", {{28, 17}, {27, 16}, {26, 15}, {25, 15}}, 155, true},
        CheckCase{"chain from the frame and a lone pixel", "canny", {{1, 3}, {2, 4}, {12, 12}}, 155, false}));

TEST(CrossCheck, AResultOfAnotherSizeDiffers) {
  EXPECT_FALSE(compareResults(cv::Mat(4, 4, CV_8UC1), cv::Mat(4, 5, CV_8UC1), "canny").agrees);
}

// The smallest change a pair of sweeps could have called, by hand: an interval reaching 25% up
// (log 1.25 = 0.223) sees changes of 25% and more; the threshold is the floor; the wider side
// counts.
TEST(Comparison, SaysTheSmallestChangeItCouldHaveSeen) {
  struct Case {
    double ratio;
    Interval ci;
    double threshold;
    double detectable;
  };
  const Case cases[] = {
      {1.0, {0.8, 1.25}, 0.05, 0.3125},  // 1.05 x 1.25
      {1.0, {0.8, 1.25}, 0.30, 0.625},   // 1.30 x 1.25
      {1.0, {0.9, 1.5}, 0.05, 0.575},    // the wider side, above
      {2.0, {1.0, 2.2}, 0.05, 1.1},      // below: 2.0 / 1.0
      {1.0, {1.0, 1.0}, 0.05, 0.05},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(detectableChange(c.ratio, c.ci, c.threshold), c.detectable, 1e-9) << c.ci.low << " " << c.ci.high;
  }
  // Faster or slower: the whole interval beyond the threshold, not only 1 left out; the same:
  // the whole interval within it; else undecided.
  const std::pair<Interval, Verdict> verdicts[] = {
      {{1.06, 1.13}, Verdict::slower},    {{0.80, 0.94}, Verdict::faster},    {{0.97, 1.04}, Verdict::same},
      {{1.03, 1.13}, Verdict::undecided}, {{0.90, 0.97}, Verdict::undecided}, {{1.122, 1.605}, Verdict::slower},
  };
  for (const auto& verdict : verdicts) {
    EXPECT_EQ(verdictFor(verdict.first, 0.05), verdict.second) << verdict.first.low << " " << verdict.first.high;
  }
  Versus versus;
  versus.detectable = 0.234;
  EXPECT_EQ(verdictText(versus, 0.05), "undecided (could detect >= 23%)");
  versus.verdict = Verdict::same;
  EXPECT_EQ(verdictText(versus, 0.05), "same (within +-5%)");
  versus.verdict = Verdict::slower;
  EXPECT_EQ(verdictText(versus, 0.05), "slower");
}

// The round's request and report carry everything across, and what is not one is refused
// rather than half read.
TEST(RoundProtocol, RequestsAndReportsCrossWholeOrNotAtAll) {
  RoundRequest request;
  request.picture_paths = {"/tmp/a b.png", "p\n.pgm"};
  request.pictures.resize(2);
  for (Picture& picture : request.pictures) picture.width = picture.height = 64;
  request.pictures[0].name = "a b.png";
  request.pictures[1].name = "\u00e9";
  request.pictures[1].checksum = "0123456789abcdef";
  request.devices = {-1, 2};
  request.device_labels = {"gpu0", "gpu1"};
  request.settings.operations = {"canny"};
  request.tasks = allTasks(request);
  request.tasks.back().max_time_ns = 7;
  request.round = 2;
  request.settings.rounds = 3;
  request.settings.seed = 18446744073709551615ULL;
  RoundRequest decoded;
  std::string why_not;
  ASSERT_TRUE(decodeRequest(encodeRequest(request), decoded, why_not)) << why_not;
  EXPECT_EQ(decoded.picture_paths, request.picture_paths);
  EXPECT_EQ(decoded.devices, request.devices);
  EXPECT_EQ(decoded.settings.seed, request.settings.seed);
  EXPECT_EQ(decoded.pictures[1].checksum, request.pictures[1].checksum);
  ASSERT_EQ(decoded.tasks.size(), 14u);  // two pictures: the processor's canny, two devices' canny and transfers
  EXPECT_EQ(decoded.tasks.back().max_time_ns, 7);
  EXPECT_EQ(decoded.tasks.back().operation, "download");
  EXPECT_EQ(decoded.round, 2);
  for (auto spoil : std::vector<std::function<void(CellTask&)>>{
           [](CellTask& task) { task.picture = 2; },             // no such picture
           [](CellTask& task) { task.device = 2; },              // no such device
           [](CellTask& task) { task.operation = "filter2d"; },  // not asked for
           [](CellTask& task) { task.samples = 0; }}) {
    RoundRequest spoilt = request;
    spoil(spoilt.tasks.front());
    EXPECT_FALSE(decodeRequest(encodeRequest(spoilt), decoded, why_not));
  }
  for (auto spoil : std::vector<std::function<void(RoundRequest&)>>{
           [](RoundRequest& spoilt) { spoilt.settings.threads = 100000; },
           [](RoundRequest& spoilt) { spoilt.settings.threads = -1; },
           [](RoundRequest& spoilt) { spoilt.devices[1] = -7; },
           [](RoundRequest& spoilt) { spoilt.settings.allocator = "jemalloc"; },
           [](RoundRequest& spoilt) { spoilt.pictures.pop_back(); }}) {
    RoundRequest spoilt = request;
    spoil(spoilt);
    EXPECT_FALSE(decodeRequest(encodeRequest(spoilt), decoded, why_not));
  }
  request.tasks.front().device = on_processor;
  request.tasks.front().operation = "upload";  // a transfer needs a device
  EXPECT_FALSE(decodeRequest(encodeRequest(request), decoded, why_not));
  EXPECT_FALSE(decodeRequest("{\"picture_paths\": []}", decoded, why_not));
  EXPECT_FALSE(decodeRequest("", decoded, why_not));

  SweepResult round;
  Cell cell;
  cell.picture = "p";
  cell.device = "gpu0";
  cell.operation = "canny";
  cell.unit = "gpu";
  cell.size = "64x48";
  cell.megapixels = 64 * 48 / 1e6;
  cell.calls_per_block = 5;
  CellRound blocks;
  blocks.round = 2;
  blocks.first_ns = 9;
  blocks.samples_ns = {5, 6, 7};
  blocks.stopped_by = StopReason::time;
  cell.rounds = {blocks};
  round.cells = {cell};
  round.complete = false;
  RoundListener listener;
  const std::string started = cellStartLine(cell, "64x48 gpu0 canny");
  listener.hear(started.substr(0, started.size() - 1));  // lines are heard without their newline
  EXPECT_EQ(listener.lastCell(), cell.key());
  EXPECT_FALSE(listener.reported());
  const std::string line = reportLine(round);
  listener.hear(line.substr(0, line.size() - 1));
  ASSERT_TRUE(listener.reported());
  const SweepResult heard = listener.report();
  EXPECT_FALSE(heard.complete);
  ASSERT_EQ(heard.cells.size(), 1u);
  EXPECT_EQ(heard.cells[0].key(), cell.key());
  EXPECT_EQ(heard.cells[0].rounds[0].samples_ns, blocks.samples_ns);
  EXPECT_EQ(heard.cells[0].rounds[0].stopped_by, StopReason::time);
  RoundListener cut;
  cut.hear(line.substr(0, line.size() / 2));
  EXPECT_ANY_THROW(cut.report());
  // What the round got of the scheduler comes back with it; a text that is neither is no report.
  for (const std::string scheduling : {"realtime", "sometimes"}) {
    round.context.scheduling = scheduling;
    const std::string scheduled = reportLine(round);
    RoundListener heard_scheduling;
    heard_scheduling.hear(scheduled.substr(0, scheduled.size() - 1));
    if (scheduling == "realtime") {
      EXPECT_EQ(heard_scheduling.report().context.scheduling, "realtime");
    } else {
      EXPECT_ANY_THROW(heard_scheduling.report());
    }
  }
}

// A cell that takes turns gives its turn away after the warm-up and before every further
// sample, as often as its most samples whatever it takes; the waits count neither against its
// time limit nor in its sampled time, and are kept as offsets from its start.
TEST(Sampler, TurnsGivenAwayAreNoPartOfTheCellsTime) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds call, away;
    int max_samples;
    std::int64_t max_time_ns;
    size_t samples;
    StopReason stopped_by;
  };
  // Waits longer than the time limit, and a cell that runs out of time after its first sample.
  for (const Case& c : {Case{milliseconds(2), milliseconds(60), 4, 50'000'000, 4, StopReason::samples},
                        Case{milliseconds(15), milliseconds(5), 6, 40'000'000, 1, StopReason::time}}) {
    Limits limits;
    limits.max_samples = c.max_samples;
    limits.max_time_ns = c.max_time_ns;
    limits.shortest_sample_ns = 1'000'000;
    limits.shortest_warmup_ns = 1'000'000;
    int turns = 0;
    const GiveTurn give_turn = [&] {
      ++turns;
      std::this_thread::sleep_for(c.away);
      return true;
    };
    CellRound round;
    ASSERT_TRUE(sampleRound([&] { std::this_thread::sleep_for(c.call); }, 1, limits, [](int) {}, round, give_turn));
    EXPECT_EQ(round.samples_ns.size(), c.samples);
    EXPECT_EQ(round.stopped_by, c.stopped_by);
    EXPECT_EQ(turns, c.max_samples);
    ASSERT_EQ(round.paused_ns.size(), 2u * c.max_samples);
    std::int64_t away = 0;
    for (size_t i = 0; i < round.paused_ns.size(); i += 2) {
      EXPECT_GE(round.paused_ns[i], i == 0 ? round.first_ns : round.paused_ns[i - 1]);
      away += round.paused_ns[i + 1] - round.paused_ns[i];
    }
    EXPECT_GE(away, c.max_samples * std::chrono::nanoseconds(c.away).count());
    EXPECT_LT(round.sampled_ns,
              static_cast<std::int64_t>(c.samples) * 4 * std::chrono::nanoseconds(c.call).count() + 20'000'000);
  }
  // A stop asked for while waiting ends the cell.
  Limits limits;
  limits.shortest_sample_ns = limits.shortest_warmup_ns = 1'000'000;
  CellRound round;
  EXPECT_FALSE(sampleRound([] {}, 1, limits, [](int) {}, round, [] { return false; }));
}

// Rounds that drift together in time say less than as many independent ones: the same twelve
// medians give a wider interval in the order of a slow drift than interleaved.
TEST(SweepStatistics, NeighbouringRoundsThatDriftTogetherCountAsFewer) {
  std::vector<double> drifting, interleaved;
  for (int r = 0; r < 12; ++r) drifting.push_back(100 + r);
  for (int r = 0; r < 6; ++r) interleaved.insert(interleaved.end(), {100.0 + r, 106.0 + r});
  const RoundsMean slow = meanOfRounds(drifting), mixed = meanOfRounds(interleaved);
  EXPECT_NEAR(slow.log_mean, mixed.log_mean, 1e-12);
  EXPECT_LT(slow.effective_rounds, 4);
  EXPECT_EQ(mixed.effective_rounds, 12);  // a negative correlation is not counted
  EXPECT_GT(slow.variance_of_mean, 2 * mixed.variance_of_mean);
  std::vector<double> five = {100, 101, 102, 103, 104};  // too few rounds to tell drift from spread
  EXPECT_EQ(meanOfRounds(five).effective_rounds, 5);
}

// Steps in a history of sweeps: series of levels with 2% noise between sweeps (log-normal, as
// the rule assumes) and laid-in changes, each case over many seeds.
struct StepCase {
  const char* name;
  std::function<double(size_t)> factor;  // the change laid into sweep i
  size_t sweeps;
  std::vector<size_t> expected;
  int least_right_of_100;  // seeds whose steps are exactly `expected`; noise moves a step by one now and then
};

TEST(HistorySteps, AreFoundWhereTheLevelMovedAndNowhereElse) {
  const std::vector<StepCase> cases = {
      {"twenty alike", [](size_t) { return 1.0; }, 20, {}, 98},
      {"10% slower from the 11th", [](size_t i) { return i >= 10 ? 1.1 : 1.0; }, 20, {10}, 90},
      {"twice as slow in the last two of six", [](size_t i) { return i >= 4 ? 2.0 : 1.0; }, 6, {4}, 100},
      {"one sweep 30% off", [](size_t i) { return i == 6 ? 1.3 : 1.0; }, 12, {}, 98},
      {"20% up and back", [](size_t i) { return i >= 10 && i < 20 ? 1.2 : 1.0; }, 30, {10, 20}, 95},
  };
  for (const StepCase& one : cases) {
    int right = 0;
    for (unsigned seed = 1; seed <= 100; ++seed) {
      std::mt19937 generator(seed);
      std::normal_distribution<double> noise(0, 0.02);
      std::vector<double> levels;
      for (size_t i = 0; i < one.sweeps; ++i) levels.push_back(1e6 * one.factor(i) * std::exp(noise(generator)));
      if (findSteps(levels, 0.05) == one.expected) ++right;
    }
    EXPECT_GE(right, one.least_right_of_100) << one.name;
  }
  // Copies of one file have no noise: no step, until the figure itself changes.
  EXPECT_TRUE(findSteps(std::vector<double>(1000, 5e6), 0.05).empty());
  EXPECT_EQ(findSteps({5e6, 5e6, 5e6, 1e7, 1e7}, 0.05), std::vector<size_t>{3});
  EXPECT_TRUE(findSteps({5e6, 1e7, 5e6}, 0.05).empty());  // too few sweeps to tell
  // On a quiet cell a 2% step is beyond the noise: marked when asked for, not below the threshold.
  std::vector<double> quiet;
  for (int i = 0; i < 20; ++i) quiet.push_back((i >= 10 ? 1.02e6 : 1e6) * (1 + 0.001 * (i % 3)));
  EXPECT_TRUE(findSteps(quiet, 0.05).empty());
  EXPECT_EQ(findSteps(quiet, 0.01), std::vector<size_t>{10});
}

// The search leaves out the runs that cannot differ by the least change; one just beyond it, of
// the fewest sweeps or among noise, is still found, and one just short of it is not.
TEST(HistorySteps, ChangesJustBeyondTheLeastAreFoundHoweverShort) {
  auto withRun = [](double factor, size_t begin, size_t end, double wobble) {
    std::vector<double> levels;
    for (size_t i = 0; i < 40; ++i)
      levels.push_back((i >= begin && i < end ? factor : 1.0) * 1e6 * (1 + wobble * (i % 3)));
    return levels;
  };
  const struct {
    std::vector<double> levels;
    std::vector<size_t> expected;
  } cases[] = {
      {withRun(1.051, 18, 20, 0), {18, 20}},  // two sweeps, the fewest a level takes
      {withRun(1.049, 18, 20, 0), {}},       {withRun(1.056, 20, 40, 0.002), {20}},   // a new level among noise
      {withRun(1.045, 20, 40, 0.002), {}},   {withRun(0.94, 3, 37, 0.001), {3, 37}},  // most of the line, lower
  };
  for (const auto& one : cases) EXPECT_EQ(findSteps(one.levels, 0.05), one.expected);
}

TEST(HistorySteps, TheLevelIsTheLowerQuartileOfTheRoundMedians) {
  EXPECT_DOUBLE_EQ(levelOfRounds({5, 1, 4, 2, 3}), 2);
  EXPECT_DOUBLE_EQ(levelOfRounds({10, 30}), 15);
  EXPECT_DOUBLE_EQ(levelOfRounds({7}), 7);
}

// How rounds are planned, on crafted rounds: (first call, samples) per round.

CellRound craftedRound(std::int64_t first_ns, std::vector<std::int64_t> samples) {
  CellRound round;
  round.first_ns = first_ns;
  std::int64_t total = 0;
  for (std::int64_t sample : samples) total += sample;
  round.sampled_ns = total;
  round.samples_ns = std::move(samples);
  return round;
}

SweepSettings planSettings() {
  SweepSettings settings;
  settings.operations = {"canny"};
  settings.rounds = 4;
  settings.max_rounds = 6;
  settings.min_samples = 1;
  settings.max_time_s = 0;
  return settings;
}

struct PlanFixture {
  RoundRequest request;
  RoundPlan plan{planSettings()};
  SweepResult so_far;
  std::vector<PlannedCell> cells;

  PlanFixture() {
    request.picture_paths = {"a.png"};
    request.pictures.resize(1);
    request.pictures[0].name = "a.png";
    request.settings = planSettings();
    cells = planCells(request);  // one cell: a.png on the processor
  }
  // Gives the cell one more round.
  void measured(const CellRound& round) {
    if (so_far.cells.empty()) {
      Cell cell;
      static_cast<CellKey&>(cell) = cells.front().key;
      cell.unit = "cpu";
      cell.calls_per_block = 5;
      so_far.cells.push_back(cell);
    }
    so_far.cells.front().rounds.push_back(round);
  }
};

TEST(RoundPlanning, SamplesGoWhereTheVarianceIsAndRoundsWhereTheyDisagree) {
  PlanFixture steady_rounds;  // samples scatter by +-10% around the same median, rounds agree; a dear first call
  PlanFixture drifting;       // samples agree, rounds differ by 20%
  for (int r = 0; r < 3; ++r) {
    steady_rounds.measured(craftedRound(400, {90, 110, 100, 95, 105}));
    drifting.measured(craftedRound(100, {100 + 20 * r, 100 + 20 * r, 101 + 20 * r}));
  }
  EXPECT_GT(samplesForRound(steady_rounds.so_far.cells.front(), steady_rounds.plan), 3);
  EXPECT_EQ(samplesForRound(drifting.so_far.cells.front(), drifting.plan), 1);
  // Where a paired ratio cancels what moves the rounds (ab), what is left is the samples' noise.
  EXPECT_EQ(samplesForRound(drifting.so_far.cells.front(), drifting.plan, 0), drifting.plan.most_samples_a_round);
  PlanFixture fresh;
  fresh.measured(craftedRound(100, {100, 100, 100}));
  EXPECT_EQ(samplesForRound(fresh.so_far.cells.front(), fresh.plan), 3);  // one round tells nothing between rounds
}

// An A/B cell whose first rounds were quiet and whose paired rounds later disagree takes two
// samples a round, not one: where the machine has become busy since, those two show it, and the
// plan gives the rounds more samples again. A sweep's rounds, which the machine's own moves
// spread, may take one.
TEST(RoundPlanning, TheSamplesOfAPairedRoundFollowHowFarTheyScatterAsTheMachineChanges) {
  PlanFixture cell;
  for (int r = 0; r < 2; ++r) cell.measured(craftedRound(400, {100, 101, 100}));
  for (std::int64_t sample : {100, 140, 90, 130}) cell.measured(craftedRound(400, {sample}));
  const double paired_rounds_variance = 0.03;
  EXPECT_EQ(samplesForRound(cell.so_far.cells.front(), cell.plan, paired_rounds_variance), 2);
  EXPECT_EQ(samplesForRound(cell.so_far.cells.front(), cell.plan), 1);
  cell.measured(craftedRound(400, {100, 140}));
  cell.measured(craftedRound(400, {90, 130}));
  EXPECT_GT(samplesForRound(cell.so_far.cells.front(), cell.plan, paired_rounds_variance), 2);
}

TEST(RoundPlanning, ACellLeavesAtItsGoalAfterTheLeastRoundsOrAtALimit) {
  {
    PlanFixture plan;  // identical rounds: the goal is reached, but not before the least rounds
    for (int round = 1; round <= 4; ++round) {
      const std::vector<CellTask> tasks = planRound(plan.cells, plan.so_far, round, plan.plan);
      ASSERT_EQ(tasks.size(), 1u) << "round " << round;
      plan.measured(craftedRound(10, {100, 100, 100}));
    }
    EXPECT_TRUE(planRound(plan.cells, plan.so_far, 5, plan.plan).empty());
    EXPECT_EQ(plan.cells.front().why, StopReason::interval);
  }
  {
    PlanFixture plan;  // rounds 2x apart never reach +-5%: the most rounds end it
    for (int round = 1; round <= 6; ++round) {
      ASSERT_EQ(planRound(plan.cells, plan.so_far, round, plan.plan).size(), 1u) << "round " << round;
      plan.measured(craftedRound(10, {round % 2 == 0 ? 100 : 200}));
    }
    EXPECT_TRUE(planRound(plan.cells, plan.so_far, 7, plan.plan).empty());
    EXPECT_EQ(plan.cells.front().why, StopReason::rounds);
  }
  {
    PlanFixture plan;  // a cell's time: a round is not started that cannot take one sample in what is left
    plan.plan.max_time_ns = 1000;
    ASSERT_EQ(planRound(plan.cells, plan.so_far, 1, plan.plan).front().max_time_ns, 1000);
    plan.measured(craftedRound(200, {100, 300, 200}));  // 800 spent
    EXPECT_TRUE(planRound(plan.cells, plan.so_far, 2, plan.plan).empty());
    EXPECT_EQ(plan.cells.front().why, StopReason::time);
  }
  {
    PlanFixture plan;  // within the time left, as many samples as it allows
    plan.plan.max_time_ns = 1000;
    plan.measured(craftedRound(100, {100, 100}));  // 300 spent: 700 left, 600 after the first call
    const std::vector<CellTask> tasks = planRound(plan.cells, plan.so_far, 2, plan.plan);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.front().samples, 3);
    EXPECT_EQ(tasks.front().max_time_ns, 700);
  }
  {
    PlanFixture plan;  // --max-samples leaves each of the least rounds a sample: 6 over 4 rounds
    plan.plan.max_samples = 6;
    for (int round = 1; round <= 4; ++round) {
      const std::vector<CellTask> tasks = planRound(plan.cells, plan.so_far, round, plan.plan);
      ASSERT_EQ(tasks.size(), 1u) << "round " << round;
      std::vector<std::int64_t> samples(static_cast<size_t>(tasks.front().samples), round % 2 == 0 ? 100 : 200);
      plan.measured(craftedRound(10, samples));
    }
    size_t taken = 0;
    for (const CellRound& round : plan.so_far.cells.front().rounds) taken += round.samples_ns.size();
    EXPECT_EQ(taken, 6u);
  }
  {
    PlanFixture plan;  // a cell that failed is not tried again
    plan.so_far.failures.push_back({"a.png", "cpu", "canny", "out of memory"});
    EXPECT_TRUE(planRound(plan.cells, plan.so_far, 1, plan.plan).empty());
  }
}

// Variants of an A/B run take every place in a round equally often, whatever the seed, so that a
// place that runs slower cannot lean the ratios one way; the orders still differ between blocks.
TEST(RoundPlanning, EveryVariantTakesEveryPlaceEquallyOften) {
  for (size_t programs : {2, 3}) {
    std::set<std::vector<size_t>> orders;
    for (std::uint64_t seed : {1ULL, 42ULL, 18446744073709551615ULL}) {
      std::map<std::pair<size_t, size_t>, int> places;  // (program, place) -> rounds
      const int rounds = static_cast<int>(programs) * 4;
      for (int round = 1; round <= rounds; ++round) {
        const std::vector<size_t> order = programOrder(programs, seed, round);
        ASSERT_EQ(std::set<size_t>(order.begin(), order.end()).size(), programs);
        for (size_t place = 0; place < programs; ++place) ++places[{order[place], place}];
        orders.insert(order);
      }
      for (const auto& count : places) EXPECT_EQ(count.second, 4) << programs << " programs, seed " << seed;
    }
    EXPECT_EQ(orders.size(), programs == 2 ? 2u : 6u);
  }
}

// What running later does to a variant is taken out of its paired ratio: the ratio stays, and its
// interval narrows to what the rounds' noise alone leaves; where one place has fewer than two
// rounds nothing is taken out.
TEST(Pairing, ThePlacesEffectIsTakenOutOfThePairedRatio) {
  Cell first, other;
  const double noise[] = {0.004, -0.006, 0.002, -0.001, 0.005, -0.003, 0.001, -0.004, 0.003, -0.002, 0.006, -0.005};
  auto later = [](int round) { return round % 2 == 0; };
  for (int round = 1; round <= 12; ++round) {
    // The same build, 8% slower whenever it runs second, with a little noise of its own.
    const double place = later(round) ? 1.08 : 1 / 1.08;
    first.rounds.push_back({round, 1, {}, 0, {1'000'000, 1'000'000, 1'000'000}});
    const auto time = static_cast<std::int64_t>(1e6 * place * std::exp(noise[round - 1]));
    other.rounds.push_back({round, 1, {}, 0, {time, time, time}});
  }
  const CellRatio plain = pairedRatio(first, other);
  const CellRatio placed = pairedRatio(first, other, later);
  ASSERT_TRUE(plain.has_ci && placed.has_ci);
  EXPECT_NEAR(placed.value, plain.value, 0.002);
  EXPECT_NEAR(placed.value, 1.0, 0.005);
  EXPECT_LT(placed.ci.high - placed.ci.low, (plain.ci.high - plain.ci.low) / 5);
  EXPECT_TRUE(placed.ci.low < 1 && placed.ci.high > 1);
  const CellRatio one_place = pairedRatio(first, other, [](int round) { return round == 2; });
  EXPECT_NEAR(one_place.ci.high - one_place.ci.low, plain.ci.high - plain.ci.low, 1e-12);
}

// Two variants' cell over `rounds` rounds, the second `ratio` times the first's with a log
// spread of `spread` times pairing_noise between rounds.
const std::vector<double> pairing_noise = {0.9, -1.3, 0.4, 1.1, -0.6, -1.0, 1.4, -0.2, 0.7, -1.2, 0.3, -0.5};

std::vector<SweepResult> pairedVariants(int rounds, double ratio, double spread) {
  SweepResult first, other;
  first.settings.seed = other.settings.seed = 7;
  Cell a, b;
  a.picture = b.picture = "p.png";
  a.unit = b.unit = "cpu";
  a.operation = b.operation = "canny";
  for (int round = 1; round <= rounds; ++round) {
    a.rounds.push_back({round, 1, {}, 0, {1'000'000}});
    const auto time =
        static_cast<std::int64_t>(ratio * 1e6 * std::exp(spread * pairing_noise[static_cast<size_t>(round - 1) % 12]));
    b.rounds.push_back({round, 1, {}, 0, {time}});
  }
  first.cells = {a};
  other.cells = {b};
  return {first, other};
}

// A cell is looked at after every round: it leaves early only where a 99.5% interval decides,
// and its verdict is taken at 95% once it stops. A ratio that only the 95% interval calls is
// measured on, and called at its last round.
TEST(Pairing, ACellLeavesEarlyOnlyWhereAStricterIntervalDecides) {
  for (const auto& spread_and_leaves : {std::pair<double, bool>{0.01, true}, std::pair<double, bool>{0.08, false}}) {
    const double spread = spread_and_leaves.first;
    const std::vector<SweepResult> variants = pairedVariants(12, 1.12, spread);
    const CellKey key = variants[0].cells[0].key();
    EXPECT_EQ(pairedDecided(variants, key, 0.05), spread_and_leaves.second) << spread;
    const double each_variants_share = spread * spread * sampleVariance(pairing_noise) / 2;
    EXPECT_NEAR(pairedRoundsVariance(variants, key) / each_variants_share, 1, 0.3) << spread;
    const Comparison comparison = compareVariants({"A", "B"}, variants, 0.05);
    ASSERT_EQ(comparison.cells.size(), 1u);
    EXPECT_EQ(comparison.cells[0].versus_first.at(0).verdict, Verdict::slower) << spread;
  }
}

// An A/B cell run as the rounds run it: looked at after every round from the tenth, leaving
// once decided or out of reach, else judged at its thirtieth; B's round medians `ratio` times
// A's, their log ratio spread by `spread` at random. Returns how often each verdict fell.
std::map<Verdict, double> verdictsOfLookedAtCells(double ratio, double spread, int trials) {
  std::mt19937_64 random(23);
  std::normal_distribution<double> noise(0, spread);
  std::map<Verdict, double> shares;
  for (int trial = 0; trial < trials; ++trial) {
    std::vector<SweepResult> variants = pairedVariants(0, 1, 0);
    const CellKey key = variants[0].cells[0].key();
    for (int round = 1; round <= 30; ++round) {
      variants[0].cells[0].rounds.push_back({round, 1, {}, 0, {1'000'000}});
      variants[1].cells[0].rounds.push_back(
          {round, 1, {}, 0, {static_cast<std::int64_t>(ratio * 1e6 * std::exp(noise(random)))}});
      if (round < 10 || round == 30) continue;
      if (pairedDecided(variants, key, 0.05) || pairedOutOfReach(variants, key, 0.05, 30 - round)) break;
    }
    const Comparison comparison = compareVariants({"A", "B"}, variants, 0.05);
    shares[comparison.cells.at(0).versus_first.at(0).verdict] += 1.0 / trials;
  }
  return shares;
}

// Looks after every round would call a change right at the threshold slower (or "same") far
// more often than the one time in forty a side that a single 95% interval does (7% at 95%, 3.3%
// at 99%); the early looks' level keeps each below it.
TEST(Pairing, TheLooksAfterEveryRoundKeepTheVerdictsNineteenTimesInTwenty) {
  for (double spread : {0.03, 0.08}) {
    std::map<Verdict, double> at_threshold = verdictsOfLookedAtCells(1.05, spread, 1500);
    EXPECT_LT(at_threshold[Verdict::slower], 0.03) << spread;
    EXPECT_LT(at_threshold[Verdict::same], 0.03) << spread;
  }
  EXPECT_GT(verdictsOfLookedAtCells(1.00, 0.03, 300)[Verdict::same], 0.99);
  EXPECT_GT(verdictsOfLookedAtCells(1.10, 0.03, 300)[Verdict::slower], 0.99);
}

// A cell leaves undecided only where even its last round would most likely leave it so: too
// wide to be called "same" and too near 1 to be called different; not while a verdict is
// within reach, nor once it has one, nor from too few rounds to say how they spread.
TEST(Pairing, ACellLeavesUndecidedOnlyWhereNoVerdictIsWithinReach) {
  struct Case {
    int rounds;
    double ratio, spread;
    int rounds_left;
    bool out_of_reach;
  } cases[] = {
      {10, 1.00, 0.20, 20, true},    // +-20% a round: +-6% after 30 rounds, around 1
      {10, 1.00, 0.20, 200, false},  // ... but +-2% after 210
      {10, 1.25, 0.20, 20, false},   // undecided yet, but far enough beyond 1.05 to be called
      {10, 1.07, 0.06, 20, false},   // near the threshold: the rounds to come may decide it
      {10, 1.00, 0.01, 20, false},   // already "same"
      {5, 1.00, 0.20, 25, false},    // five rounds tell too little of their spread
      {10, 1.00, 0.20, 0, false},    // the last round was the last look
  };
  for (const Case& c : cases) {
    const std::vector<SweepResult> variants = pairedVariants(c.rounds, c.ratio, c.spread);
    EXPECT_EQ(pairedOutOfReach(variants, variants[0].cells[0].key(), 0.05, c.rounds_left), c.out_of_reach)
        << c.rounds << " rounds, ratio " << c.ratio << ", spread " << c.spread << ", " << c.rounds_left << " left";
  }
  // The run leaves such a cell at its look, and says so in the comparison.
  PlanFixture plan;
  std::vector<SweepResult> variants = pairedVariants(10, 1.0, 0.2);
  plan.plan.max_rounds = 30;
  CellGoal goal;
  goal.reached = [&](const Cell& cell) { return pairedDecided(variants, cell.key(), 0.05); };
  goal.out_of_reach = [&](const Cell& cell, int rounds_left) {
    return pairedOutOfReach(variants, cell.key(), 0.05, rounds_left);
  };
  plan.cells.front().key = variants[0].cells[0].key();
  plan.so_far = variants[0];
  EXPECT_TRUE(planRound(plan.cells, plan.so_far, 11, plan.plan, goal).empty());
  EXPECT_EQ(plan.cells.front().why, StopReason::out_of_reach);
  for (SweepResult& variant : variants) variant.cells[0].stopped_by = StopReason::out_of_reach;
  const Comparison comparison = compareVariants({"A", "B"}, variants, 0.05);
  ASSERT_EQ(comparison.cells.size(), 1u);
  EXPECT_EQ(comparison.cells[0].versus_first.at(0).verdict, Verdict::undecided);
  EXPECT_GT(comparison.cells[0].versus_first.at(0).detectable, 0.05);
  EXPECT_TRUE(std::any_of(comparison.notes.begin(), comparison.notes.end(), [](const std::string& note) {
    return note.find("1 cell left the rounds undecided once a verdict was out of reach") != std::string::npos;
  }));
}

// A policy reaches every thread: those that run when it is set (a pool started early) and those
// started after it, and the normal one takes real-time back.
TEST(Scheduling, ReachesTheThreadsRunningAndThoseStartedAfterwards) {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  int earlier_policy = -1, later_policy = -1;
  std::thread earlier([&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return set; });
    earlier_policy = sched_getscheduler(0);
  });
  std::string refusal, none;
  const std::string got = setScheduling(SchedulingSetting::realtime, refusal);
  {
    std::lock_guard<std::mutex> lock(mutex);
    set = true;
  }
  changed.notify_all();
  earlier.join();
  std::thread([&] { later_policy = sched_getscheduler(0); }).join();
  EXPECT_EQ(setScheduling(SchedulingSetting::normal, none), "normal");
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  EXPECT_TRUE(none.empty());
  if (got == "normal") {
    EXPECT_FALSE(refusal.empty());
    EXPECT_EQ(earlier_policy, SCHED_OTHER);
    GTEST_SKIP() << "real-time scheduling is refused here: " << refusal;
  }
  EXPECT_EQ(got, "realtime");
  EXPECT_TRUE(refusal.empty());
  EXPECT_EQ(earlier_policy, SCHED_RR);
  EXPECT_EQ(later_policy, SCHED_RR);
}

// Whether a buffer of `bytes`, written through, came from memory the heap already held.
char* volatile written_buffer = nullptr;  // seen outside, so that the buffer is not left out

bool servedFromTheHeap(std::size_t bytes) {
  const struct mallinfo2 before = mallinfo2();
  char* buffer = static_cast<char*>(std::malloc(bytes));
  std::memset(buffer, 1, bytes);
  written_buffer = buffer;
  const struct mallinfo2 during = mallinfo2();
  std::free(buffer);
  return during.arena == before.arena && during.hblks == before.hblks;
}

// A grown heap serves a buffer the size of a 1920x1024 Canny's, and one the size of its pieces,
// from what it holds, but not one past the mmap threshold, which a long-running program maps
// afresh each time; glibc's own setting is left as it is. In a child: the allocator's settings
// are the whole process's.
TEST(GrowHeap, ServesBuffersUpToItsPiecesFromWhatItHoldsAndMapsLargerOnes) {
  EXPECT_EXIT(
      {
        setAllocator(AllocatorSetting::pinned);
        const bool ok = growHeap(AllocatorSetting::pinned, 8 * heap_piece) == 8 * heap_piece &&
                        servedFromTheHeap(8 << 20) && servedFromTheHeap(heap_piece) &&
                        !servedFromTheHeap(pinned_mmap_threshold + (8 << 20)) &&
                        growHeap(AllocatorSetting::system, 8 * heap_piece) == 0;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sweep
}  // namespace filterbench
