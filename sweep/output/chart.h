// The chart of a sweep, drawn by gnuplot: the speed-up and the throughput against picture size.
#pragma once

#include <string>
#include <vector>

#include "sweep/output/gnuplot.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Draws the chart into `path` (.svg or .png). Returns "" or a message that says what went
// wrong and what to do.
std::string drawChart(const SweepResult& result, const std::string& path);

// The gnuplot script that draws the chart, in the format `path` asks for. `series_names`, when
// given, gets what each plotted series shows, a list per panel.
std::string chartScript(const SweepResult& result, const std::string& path,
                        std::vector<std::vector<std::string>>* series_names = nullptr);

}  // namespace sweep
}  // namespace filterbench
