// The commands that work on a sweep's JSON files: chart and compare.
#include "sweep/commands/file_commands.h"

#include <iostream>

#include "sweep/output/chart.h"
#include "sweep/commands/compare.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_json.h"
#include "sweep/commands/sweep_command.h"

namespace filterbench {
namespace sweep {
namespace {

constexpr int status_not_a_sweep = 2;

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

}  // namespace

int runChartCommand(const std::string& results_file, const std::string& chart_file) {
  SweepResult result;
  try {
    result = readSweepFile(results_file);
  } catch (const NotASweep& error) {
    say(error.what());
    return status_not_a_sweep;
  }
  const std::string why = drawChart(result, chart_file);
  if (why.empty()) return 0;
  say(why);
  return status_failed;
}

int runCompareCommand(const std::vector<std::string>& files, bool markdown, const std::string& json_file,
                      double threshold_percent, bool fail_on_slower) {
  if (!json_file.empty()) {
    const std::string why = whyNotWritable(json_file);
    if (!why.empty()) {
      say("cannot write " + json_file + ": " + why);
      return status_failed;
    }
  }
  std::vector<SweepResult> sweeps;
  try {
    for (const std::string& file : files) sweeps.push_back(readSweepFile(file));
  } catch (const NotASweep& error) {
    say(error.what());
    return status_not_a_sweep;
  }
  const Comparison comparison = compareSweeps(files, sweeps, threshold_percent / 100);
  int status = 0;
  if (!json_file.empty()) {
    const std::string why = writeWhole(json_file, comparisonJson(comparison).dump(1) + "\n");
    if (!why.empty()) {
      say(json_file + ": " + why);
      status = status_failed;
    }
  }
  writeComparison(std::cout, comparison, markdown);
  if (!std::cout) {
    say("cannot write the comparison to standard output");
    return status_failed;
  }
  if (status == 0 && fail_on_slower && comparison.anySlower()) return status_slower;
  return status;
}

}  // namespace sweep
}  // namespace filterbench
