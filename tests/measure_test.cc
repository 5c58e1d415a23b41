// The shared measurement on a scripted clock: what is timed, what is written, when it waits.
#include "benchmark/measure.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "benchmark/values.h"

namespace filterbench {
namespace {

// Plays back block times as clock readings and logs every reading and call in order:
// 'T' a clock reading, 'f' a convolution call, 'k' a Canny call, 'W' a key wait.
class ScriptedRun {
 public:
  // Each pass yields four readings: filter start, filter end, Canny start, Canny end, with the
  // second and third equal. The 3 ms added after a pass lie outside both blocks, so a measurement
  // that timed the gap would show a wrong total. With 4 and 9 ms the first pass reads 1000, 1004,
  // 1004, 1013 and the next starts at 1016. Both vectors need one entry per pass, since canny_ms
  // is indexed by filter_ms's length.
  ScriptedRun(std::vector<int> filter_ms, std::vector<int> canny_ms) {
    int now = 1000;
    for (size_t pass = 0; pass < filter_ms.size(); ++pass) {
      readings_.insert(readings_.end(),
                       {now, now + filter_ms[pass], now + filter_ms[pass], now + filter_ms[pass] + canny_ms[pass]});
      now += filter_ms[pass] + canny_ms[pass] + 3;
    }
  }

  // The outcome depends on own_number and on the global unit_choice, so a test sets unit_choice
  // before calling this.
  void measure(std::int32_t own_number) {
    measurePassesWith(
        [this] {
          log += 'T';
          // at() throws once the script is used up, so a clock reading too many fails the test
          // instead of reading past the vector.
          return readings_.at(next_++);
        },
        [this] { log += 'W'; }, out, own_number, [this] { log += 'f'; }, [this] { log += 'k'; }, filter_total,
        filter_avg, canny_total, canny_avg);
  }

  std::string log;
  std::ostringstream out;
  double filter_total = 0, filter_avg = 0, canny_total = 0, canny_avg = 0;

 private:
  std::vector<int> readings_;
  size_t next_ = 0;
};

std::vector<int> repeated(int ms) { return std::vector<int>(pass_count, ms); }

// The space before the newline is part of the expected output.
std::string line(const char* text, const std::string& number) { return text + number + " ms \n"; }

struct AverageCase {
  const char* name;
  std::vector<int> filter_ms;
  double filter_total;
  const char* written_average;
};

class AverageTest : public ::testing::TestWithParam<AverageCase> {};

TEST_P(AverageTest, TotalsTheBlocksAndWritesTheAverage) {
  unit_choice = cpu_run_number;
  ScriptedRun run(GetParam().filter_ms, repeated(0));
  run.measure(cpu_run_number);
  EXPECT_DOUBLE_EQ(run.filter_total, GetParam().filter_total);
  // The divisor is written as 29 rather than pass_count, so changing the number of passes makes
  // this fail instead of following along.
  EXPECT_DOUBLE_EQ(run.filter_avg, GetParam().filter_total / 29.0);
  EXPECT_NE(run.out.str().find(line(average_filter_text, GetParam().written_average)), std::string::npos);
  EXPECT_NE(run.out.str().find(line(average_canny_text, "0")), std::string::npos);
}

// 28 blocks of 16 ms and one of 7 ms make 455 ms. 455 / 29 = 15.68965..., which a stream at its
// default six significant digits writes as 15.6897.
std::vector<int> totalling455() {
  std::vector<int> blocks = repeated(16);
  blocks.back() = 7;
  return blocks;
}

INSTANTIATE_TEST_SUITE_P(Blocks, AverageTest,
                         ::testing::Values(AverageCase{"sixteen", repeated(16), 464, "16"},
                                           AverageCase{"total455", totalling455(), 455, "15.6897"},
                                           AverageCase{"zero", repeated(0), 0, "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeasurePasses, TimesFiveCallsOfEachOperationBetweenTheirOwnReadings) {
  // This choice differs from the number passed below, so no key wait enters the log and the string
  // holds nothing but readings and calls.
  unit_choice = comparison_number;
  ScriptedRun run(repeated(1), repeated(1));
  run.measure(cpu_run_number);
  std::string one_pass = "TfffffTTkkkkkT";
  std::string all_passes;
  for (int pass = 0; pass < pass_count; ++pass) all_passes += one_pass;
  EXPECT_EQ(run.log, all_passes);
}

TEST(MeasurePasses, ChosenAloneWritesEveryPassThenTheAveragesThenWaitsOnce) {
  unit_choice = gpu_run_number;
  std::vector<int> filter_ms = repeated(4), canny_ms = repeated(9);
  filter_ms[0] = 250;  // the first pass, with any set-up work of the first calls, counts like the rest
  ScriptedRun run(filter_ms, canny_ms);
  run.measure(gpu_run_number);

  // The whole output is compared, which fixes the order too: filter before Canny within each pass,
  // and both averages after the last pass.
  std::string expected;
  for (int pass = 0; pass < pass_count; ++pass) {
    expected += line(pass_filter_text, std::to_string(filter_ms[pass]));
    expected += line(pass_canny_text, std::to_string(canny_ms[pass]));
  }
  expected += line(average_filter_text, "12.4828");  // (250 + 28 * 4) / 29
  expected += line(average_canny_text, "9");
  EXPECT_EQ(run.out.str(), expected);
  // W comes last and once, so the wait falls after the final clock reading and in no timed block.
  EXPECT_EQ(run.log.back(), 'W');
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'W'), 1);
}

TEST(MeasurePasses, AnotherRunsNumberWritesNothingAndDoesNotWaitButSetsTheAverages) {
  // Neither choice equals the gpu_run_number passed below. The averages must still come out, as
  // 174 / 29 = 6 and 87 / 29 = 3.
  for (std::int32_t choice : {cpu_run_number, comparison_number}) {
    unit_choice = choice;
    ScriptedRun run(repeated(6), repeated(3));
    run.measure(gpu_run_number);
    EXPECT_EQ(run.out.str(), "");
    EXPECT_EQ(run.log.find('W'), std::string::npos);
    EXPECT_DOUBLE_EQ(run.filter_avg, 6);
    EXPECT_DOUBLE_EQ(run.canny_avg, 3);
  }
}

TEST(ElapsedMs, IsTheDifferenceOfTwoReadingsAlsoAcrossAWrap) {
  EXPECT_DOUBLE_EQ(elapsedMs(5, 21), 16.0);
  EXPECT_DOUBLE_EQ(elapsedMs(40, 40), 0.0);
  // From 2147483646 the clock steps to 2147483647, wraps to -2147483648, then reaches -2147483646:
  // four steps. The lowest value is spelled -2147483647 - 1 because 2147483648 does not fit an
  // int.
  EXPECT_DOUBLE_EQ(elapsedMs(2147483646, -2147483647 - 1 + 2), 4.0);
}

TEST(BuildKernel, MakesTheFiveByFiveAveragingKernel) {
  buildKernel();
  EXPECT_EQ(kernel_size, 5);
  // Type and size are asserted before the loop because at<float> on another type or a smaller
  // matrix would read the wrong memory.
  ASSERT_EQ(kernel.type(), CV_32FC1);
  ASSERT_EQ(kernel.size(), cv::Size(5, 5));
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(kernel.at<float>(y, x), 1.0f / 25.0f);
  }
}

}  // namespace
}  // namespace filterbench
