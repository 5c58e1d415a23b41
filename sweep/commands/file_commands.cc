// The commands that work on a sweep's JSON files: chart and compare.
#include "sweep/commands/file_commands.h"

#include <unistd.h>

#include <iostream>

#include "sweep/output/chart.h"
#include "sweep/output/report_comparison.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_json.h"
#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "process/standard_streams.h"
#include "sweep/exit_status.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {
namespace {

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

}  // namespace

SweepResult readSweepOrStored(const std::string& file, const std::string& store_path) {
  if (!isStoreReference(file)) return readSweepFile(file);
  try {
    const Store store(store_path.empty() ? Store::defaultPath() : store_path);
    return store.load(store.resolve(file));
  } catch (const StoreError& error) {
    throw NotASweep(error.what());
  }
}

std::string baselineFor(const std::string& label, const std::string& newer, const std::string& store_path) {
  const SweepResult result = readSweepOrStored(newer, store_path);
  try {
    const Store store(store_path.empty() ? Store::defaultPath() : store_path);
    return "@" + std::to_string(store.newestWithLabel(label, settingOf(result)));
  } catch (const StoreError& error) {
    throw NotASweep(error.what());
  }
}

int runChartCommand(const std::string& results_file, const std::string& chart_file, const std::string& store_path) {
  const std::string clash = whyOutputsClash({chart_file}, {results_file});
  if (!clash.empty()) {
    say(clash);
    return status_usage;
  }
  if (!isChartFile(chart_file)) {
    say("cannot draw " + chart_file + ": a chart is .svg or .png, and its name says which");
    return status_usage;
  }
  const std::string cannot = whyChartCannotBeDrawn(chart_file);
  if (!cannot.empty()) {
    say(cannot);
    return status_failed;
  }
  SweepResult result;
  try {
    result = readSweepOrStored(results_file, store_path);
  } catch (const NotASweep& error) {
    say(error.what());
    return status_usage;
  }
  if (!result.complete) say(results_file + " is INCOMPLETE: stopped by " + visible(result.stopped_by, 60) + "; the chart shows its complete cells");
  const std::string why = drawChart(result, chart_file);
  if (why.empty()) return 0;
  say(why);
  return status_failed;
}

int runShowCommand(const std::vector<std::string>& files, bool markdown, bool wide) {
  ReportStyle style;
  style.markdown = markdown;
  style.wide = wide;
  const int columns = terminalColumns(STDOUT_FILENO);
  style.width = columns > 0 ? columns : 80;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) std::cout << "\n";
    nlohmann::json document;  // read once: a file may be a stream
    try {
      document = readJsonFile(files[i]);
    } catch (const NotASweep& error) {
      say(error.what());
      return status_usage;
    }
    try {
      if (document.is_object() && document.value("format", "") == comparison_format_name) {
        writeComparison(std::cout, comparisonFromJson(document), markdown);
        continue;
      }
      const SweepResult result = fromJson(document);
      if (!result.complete) say(files[i] + " is INCOMPLETE: stopped by " + visible(result.stopped_by, 60));
      writeReport(std::cout, result, style);
    } catch (const NotASweep& error) {
      say(files[i] + ": " + error.what());
      return status_usage;
    } catch (const std::exception& error) {
      say(files[i] + ": cannot be read: " + error.what());
      return status_usage;
    }
  }
  if (!std::cout.flush()) {
    say("cannot write to standard output");
    return status_failed;
  }
  return 0;
}

int runCompareCommand(const std::vector<std::string>& files, bool markdown, const std::string& json_file,
                      double threshold_percent, bool fail_on_slower, const std::string& store_path) {
  const std::string clash = whyOutputsClash({json_file}, files);
  if (!clash.empty()) {
    say(clash);
    return status_usage;
  }
  if (!json_file.empty()) {
    const std::string why = whyNotWritable(json_file);
    if (!why.empty()) {
      say("cannot write " + json_file + ": " + why);
      return status_failed;
    }
  }
  std::vector<SweepResult> sweeps;
  try {
    for (const std::string& file : files) sweeps.push_back(readSweepOrStored(file, store_path));
  } catch (const NotASweep& error) {
    say(error.what());
    return status_usage;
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
  std::ostream& table_out = json_file == "-" ? std::cerr : std::cout;
  writeComparison(table_out, comparison, markdown);
  if (!table_out) {
    say("cannot write the comparison to standard output");
    return status_failed;
  }
  if (comparison.cells.empty()) {
    // A gate that compared nothing must not pass.
    say("these files have no cell in common (no picture, unit and operation measured in all of them), so "
        "nothing was compared; compare sweeps of the same pictures");
    return status_failed;
  }
  if (status == 0 && fail_on_slower && comparison.anySlower()) {
    for (const std::string& cell : comparison.slowerCells()) say("slower: " + cell);
    return status_slower;
  }
  return status;
}

}  // namespace sweep
}  // namespace filterbench
