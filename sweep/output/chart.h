// Charts of a sweep, drawn by gnuplot: the speed-up and the throughput against picture size.
#pragma once

#include <string>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Draws the chart into `path` (.svg or .png). Returns "" or a message that says what went
// wrong and what to do.
std::string drawChart(const SweepResult& result, const std::string& path);

// One line of a history chart: a cell on one setting, a point a stored sweep.
struct HistoryLine {
  std::string name;  // "3840x2160 gpu0 canny", and the setting where there are several
  struct Point {
    double order = 0;  // the sweep's place in the store
    double median_ns = 0;
    double low_ns = 0;  // its re-run interval, or the median where there is none
    double high_ns = 0;
    std::string label;  // the sweep's label, or @ID
    bool step = false;
  };
  std::vector<Point> points;
};

// Draws the figures of cells over the stored sweeps into `path`, steps marked. "" or why not.
std::string drawHistoryChart(const std::vector<HistoryLine>& lines, const std::string& title, const std::string& path);

// Whether `path` names a chart this program draws: .svg or .png.
bool isChartFile(const std::string& path);

// Why the chart could not be drawn into `path` (gnuplot missing), or "": checked before a
// long sweep.
std::string whyChartCannotBeDrawn(const std::string& path);

// The gnuplot script that draws the chart to standard output, in the format `path` asks for.
// `series_names`, when given, gets what each plotted series shows, a list per panel.
std::string chartScript(const SweepResult& result, const std::string& path,
                        std::vector<std::vector<std::string>>* series_names = nullptr);

}  // namespace sweep
}  // namespace filterbench
