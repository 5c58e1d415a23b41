// The comparison report: exact lines for a table of averages.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "benchmark/values.h"
#include "console/unit_menu.h"

namespace filterbench {
namespace {

// Checks the text of the comparison report for given averages, without running a benchmark. Each
// case puts its four averages into the shared variables that writeComparisonReport reads, captures
// the report in a string and compares it line by line. The two time lines are compared exactly,
// the speed-up line by a pattern.
struct ReportCase {
  const char* name;
  double cpu_filter, cpu_canny, gpu_filter, gpu_canny;
  const char* cpu_line;
  const char* gpu_line;
  const char* speedup_line;  // a regular expression: infinities and NaN are written as the library writes them
};

class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, WritesFourExactLines) {
  const ReportCase& c = GetParam();
  // These variables outlive a case, so all four are set each time; one left out would keep the
  // previous case's value.
  cpu_filter_avg = c.cpu_filter;
  cpu_canny_avg = c.cpu_canny;
  gpu_filter_avg = c.gpu_filter;
  gpu_canny_avg = c.gpu_canny;
  std::ostringstream out;
  writeComparisonReport(out);

  std::istringstream lines(out.str());
  std::string cpu, gpu, ruler, speedup, rest;
  std::getline(lines, cpu);
  std::getline(lines, gpu);
  std::getline(lines, ruler);
  std::getline(lines, speedup);
  // A fifth line would be an error.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_EQ(cpu, c.cpu_line);
  EXPECT_EQ(gpu, c.gpu_line);
  EXPECT_EQ(ruler, std::string(80, '-'));
  EXPECT_TRUE(std::regex_match(speedup, std::regex(c.speedup_line))) << speedup;
  // getline accepts a last line without a newline, so its presence is checked separately.
  EXPECT_EQ(out.str().back(), '\n');
}

// Speed-up is CPU time over GPU time: 120 / 10 gives 12.00x and 45.5 / 9.1 gives 5.00x. Times show
// six significant digits, speed-ups two decimals: 484 / 30 prints as 16.1333, and over 0.5 as
// 32.27x. With a GPU average of zero, 3 / 0 gives inf and 0 / 0 gives nan, whose sign may vary.
// The names become part of the test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Averages, ReportTest,
    ::testing::Values(
        ReportCase{"WorkedExample", 120, 45.5, 10, 9.1, "CPU cas vypracovani byl...... 2D: 120 ms   Canny.....45.5 ms ",
                   "GPU cas vypracovani byl...... 2D: 10 ms      Canny.....9.1 ms ",
                   "Zrychleni GPU oproti CPU bylo\\.\\.\\.\\.\\.\\. 2D: 12\\.00x  Canny\\.\\.\\.\\.\\.5\\.00x "},
        ReportCase{"SixSignificantDigits", 484.0 / 30, 62.4, 0.5, 1,
                   "CPU cas vypracovani byl...... 2D: 16.1333 ms   Canny.....62.4 ms ",
                   "GPU cas vypracovani byl...... 2D: 0.5 ms      Canny.....1 ms ",
                   ".* 2D: 32\\.27x  Canny\\.\\.\\.\\.\\.62\\.40x "},
        ReportCase{"RoundedSpeedups", 7.256, 0.999, 1, 1,
                   "CPU cas vypracovani byl...... 2D: 7.256 ms   Canny.....0.999 ms ",
                   "GPU cas vypracovani byl...... 2D: 1 ms      Canny.....1 ms ",
                   ".* 2D: 7\\.26x  Canny\\.\\.\\.\\.\\.1\\.00x "},
        ReportCase{"ZeroCpuAverage", 0, 4, 2, 2, "CPU cas vypracovani byl...... 2D: 0 ms   Canny.....4 ms ",
                   "GPU cas vypracovani byl...... 2D: 2 ms      Canny.....2 ms ",
                   ".* 2D: 0\\.00x  Canny\\.\\.\\.\\.\\.2\\.00x "},
        ReportCase{"ZeroGpuAverage", 3, 6, 0, 3, "CPU cas vypracovani byl...... 2D: 3 ms   Canny.....6 ms ",
                   "GPU cas vypracovani byl...... 2D: 0 ms      Canny.....3 ms ",
                   ".* 2D: infx  Canny\\.\\.\\.\\.\\.2\\.00x "},
        ReportCase{"BothAveragesZero", 0, 0, 0, 0, "CPU cas vypracovani byl...... 2D: 0 ms   Canny.....0 ms ",
                   "GPU cas vypracovani byl...... 2D: 0 ms      Canny.....0 ms ",
                   ".* 2D: -?nanx  Canny\\.\\.\\.\\.\\.-?nanx "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace filterbench
