// Cells over the stored sweeps, drawn by gnuplot: each line relative to its own first sweep, so
// that a 2 ms cell and a 1 s one share an axis, steps marked, sweeps named by label or date.
#pragma once

#include <string>
#include <vector>

namespace filterbench {
namespace sweep {

// One line of a history chart: a cell on one setting and picture, a point a stored sweep.
struct HistoryLine {
  std::string name;  // "3840x2160 gpu0 canny", and what changed where a cell has several lines
  struct Point {
    std::string sweep;  // the sweep's label, else its date
    std::string date;   // when it ran, as the store keeps it
    double median_ns = 0;
    double low_ns = 0;  // its re-run interval, or the median where there is none
    double high_ns = 0;
    double level_ns = 0;
    bool step = false;
  };
  std::vector<Point> points;
};

// Draws the lines into `path` over the sweeps in the order they ran. "" or why not.
std::string drawHistoryChart(const std::vector<HistoryLine>& lines, const std::string& title, const std::string& path);

}  // namespace sweep
}  // namespace filterbench
