// Cells over the stored sweeps, drawn by gnuplot.
#include "sweep/output/history_chart.h"

#include <algorithm>
#include <cmath>

#include "sweep/output/gnuplot.h"

namespace filterbench {
namespace sweep {
namespace {

// Colours that stay apart for readers who do not tell red from green (Okabe and Ito).
const char* const palette[] = {"'#0072B2'", "'#D55E00'", "'#009E73'", "'#CC79A7'", "'#E69F00'", "'#56B4E9'"};

}  // namespace

// Divides every line by its own first median and draws them all in one plot command. Data blocks
// are written while the lines are walked; the axes follow, because they need the full list of
// sweeps and the extremes, and the plot command comes last because it uses both.
std::string drawHistoryChart(const std::vector<HistoryLine>& lines, const std::string& title, const std::string& path) {
  GnuplotScript script(path, 1200, 640);
  std::ostringstream& out = script.text();
  out << "set title " << gnuplotText(title) << "\nset ylabel 'time per call, relative to the line''s first sweep'\n"
      << "set key below box\nset grid ytics\nset logscale y 10\n";
  // Every sweep gets a place on the axis in the order the sweeps ran (an import stores an old
  // sweep late), named by its label or date.
  std::vector<std::pair<std::string, std::string>> dated;
  for (const HistoryLine& line : lines) {
    for (const HistoryLine::Point& point : line.points) {
      const std::pair<std::string, std::string> sweep{point.date, point.sweep};
      if (std::find(dated.begin(), dated.end(), sweep) == dated.end()) dated.push_back(sweep);
    }
  }
  // Dates compare as text, so their format must sort in time order. The stable sort keeps sweeps
  // with equal dates in the order they were first met.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sweeps;
  for (const auto& sweep : dated) sweeps.push_back(sweep.second);
  std::vector<std::string> plots;
  // Starting both ends at 1 keeps the level of the first sweep inside the range.
  double low = 1, high = 1;
  for (size_t l = 0; l < lines.size(); ++l) {
    // A line without points has no first median to divide by. It still uses up its place in the
    // palette, since the colour follows the index.
    if (lines[l].points.empty()) continue;
    const std::string colour = palette[l % 6];
    // With a first median of 2,000,000 ns, a later one of 3,000,000 ns is drawn at 1.5.
    const double first = lines[l].points.front().median_ns;
    std::vector<std::vector<double>> rows, steps;
    for (const HistoryLine::Point& point : lines[l].points) {
      const double x = static_cast<double>(std::find(sweeps.begin(), sweeps.end(), point.sweep) - sweeps.begin());
      rows.push_back({x, point.median_ns / first, point.low_ns / first, point.high_ns / first, point.level_ns / first});
      // Steps go into a block of their own, so that they can be drawn as large markers over the
      // line.
      if (point.step) steps.push_back({x, point.level_ns / first});
      low = std::min({low, point.low_ns / first, point.level_ns / first});
      high = std::max(high, point.high_ns / first);
    }
    const std::string block = script.data(rows);
    const std::string& name = lines[l].name;
    plots.push_back(block + " using 1:2:3:4 with yerrorlines pt 7 lw 2 lc rgb " + colour + " title " +
                    gnuplotText(name + " (95% re-run interval)"));
    plots.push_back(block + " using 1:5 with lines lw 1 dt 2 lc rgb " + colour + " title " +
                    gnuplotText(name + ": level"));
    if (!steps.empty()) {
      plots.push_back(script.data(steps) + " using 1:2 with points pt 9 ps 3 lc rgb " + colour + " title " +
                      gnuplotText(name + ": a step beyond the noise"));
    }
  }
  // Sweeps sit at whole numbers from 0, so half a place is left at each end: three sweeps give
  // -0.5 to 2.5.
  out << "set xrange [-0.5:" << static_cast<double>(sweeps.size()) - 0.5 << "]\nset xtics rotate by 30 right (";
  for (size_t i = 0; i < sweeps.size(); ++i) out << (i ? ", " : "") << gnuplotText(sweeps[i]) << " " << i;
  out << ")\n";
  low /= 1.1;
  high *= 1.1;
  out << "set yrange [" << low << ":" << high << "]\nset ytics " << oneTwoFiveTicks(low, high) << "\n";
  // Each plot entry here has a title and so a row in the key, hence one line of margin for each.
  out << "set bmargin " << 6 + plots.size() << "\nplot ";
  for (size_t i = 0; i < plots.size(); ++i) out << (i ? ", \\\n     " : "") << plots[i];
  out << "\n";
  return drawWithGnuplot(script, path);
}

}  // namespace sweep
}  // namespace filterbench
