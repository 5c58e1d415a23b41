// The commands that work on a sweep's JSON files: chart and compare.
#pragma once

#include <string>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Draws the chart of a sweep file. 0, 1 when it cannot be drawn, 2 for a file that is no sweep.
int runChartCommand(const std::string& results_file, const std::string& chart_file, const std::string& store_path);

// Compares sweep files; the table to standard output and, with `json_file`, JSON. 0, 1 when an
// output cannot be written, 2 for a file that is no sweep, and with `fail_on_slower` 4 when a
// cell of a later file is slower than the first file's.
// Shows saved sweeps and comparisons as the sweep and compare would have shown them. 0, or 2
// for a file that is neither.
int runShowCommand(const std::vector<std::string>& files, bool markdown, bool wide);

int runCompareCommand(const std::vector<std::string>& files, bool markdown, const std::string& json_file,
                      double threshold_percent, bool fail_on_slower, const std::string& store_path);

// A sweep's JSON file, or a stored sweep by its reference ("@12", "@latest", "@LABEL") in the
// store at `store_path` ("" for the default store); NotASweep says what is wrong.
SweepResult readSweepOrStored(const std::string& file, const std::string& store_path);

// The newest stored sweep labelled `label` on the same setting as `newer`, as a reference ("@12").
std::string baselineFor(const std::string& label, const std::string& newer, const std::string& store_path);

}  // namespace sweep
}  // namespace filterbench
