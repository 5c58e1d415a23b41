// A history's page: the cell's lines over the stored sweeps, relative to their first, and its table.
#include "sweep/output/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "sweep/output/html.h"
#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

using html::escaped;
using html::LogAxis;
using html::marker;
using html::number;
using html::page;
using html::spanning;
using html::svgOpen;
using html::table;
using html::tickText;

// The first pass over the lines gathers the sweeps and the range of ratios, and drawing comes
// after it, because both scales must be known before a point can be placed. Each line is divided
// by its own first median, so lines of very different speed all start at 1 and can share one axis.
std::string historyHtml(const HistoryPage& history) {
  std::vector<std::string> sweeps;
  // Starting both bounds at 1 keeps the baseline on the axis even when every later point is
  // faster. A NaN ratio fails the comparison inside min and max and leaves the range as it was.
  double least = 1, most = 1;
  for (const HistoryLine& line : history.lines) {
    if (line.points.empty()) continue;
    const double first = line.points.front().median_ns;
    for (const HistoryLine::Point& point : line.points) {
      // A sweep shared by several lines gets one place, in order of first appearance, so their
      // points stand above each other.
      if (std::find(sweeps.begin(), sweeps.end(), point.sweep) == sweeps.end()) sweeps.push_back(point.sweep);
      least = std::min(least, point.low_ns / first);
      most = std::max(most, point.high_ns / first);
    }
  }
  const double width = 720, height = 400, left = 64, right = 16, top = 40, bottom = 110;
  const LogAxis y = spanning(least, most, top, height - top - bottom, true);
  // Places are evenly spaced, whatever the time between sweeps. The plot runs from 64 to 704 with
  // 20 kept free at each end, so three sweeps stand at 84, 384 and 684. A single sweep goes to the
  // middle, 384, which also avoids dividing by zero.
  auto x_of = [&](const std::string& sweep) {
    const size_t at = static_cast<size_t>(std::find(sweeps.begin(), sweeps.end(), sweep) - sweeps.begin());
    return sweeps.size() < 2
               ? (left + width - right) / 2
               : left + 20 +
                     (width - left - right - 40) * static_cast<double>(at) / static_cast<double>(sweeps.size() - 1);
  };
  std::ostringstream svg;
  std::string description = "Each line is the cell's time per call over its first sweep's, with re-run intervals.";
  for (const HistoryLine& line : history.lines) {
    for (const HistoryLine::Point& point : line.points) {
      // The first point is read only from inside the loop over the points, so a line without
      // points adds nothing here.
      description += " " + point.sweep + ": " + number(point.median_ns / line.points.front().median_ns, 3) +
                     (point.step ? " (step)" : "") + ".";
    }
  }
  svg << svgOpen("history", width, height, "History of " + history.cell + " relative to its first sweep", description);
  svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << width - left - right << "\" height=\""
      << height - top - bottom << "\" fill=\"none\" stroke=\"#999\"/>";
  for (double tick : y.ticks(8)) {
    svg << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << number(y.at(tick)) << "\" y2=\""
        << number(y.at(tick)) << "\" stroke=\"" << (tick == 1 ? "#333" : "#e4e4e4") << "\"/><text x=\"" << left - 6
        << "\" y=\"" << number(y.at(tick) + 4) << "\" text-anchor=\"end\">" << tickText(tick) << "</text>";
  }
  for (const std::string& sweep : sweeps) {
    const double px = x_of(sweep);
    // The name is rotated about its own end, so it hangs down to the left of its sweep's place,
    // into the bottom margin.
    svg << "<text x=\"" << number(px) << "\" y=\"" << height - bottom + 14
        << "\" text-anchor=\"end\" transform=\"rotate(-40 " << number(px) << " " << height - bottom + 14 << ")\">"
        << escaped(visible(sweep, 40)) << "</text>";
  }
  svg << "<text x=\"14\" y=\"" << (top + height - bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 "
      << (top + height - bottom) / 2 << ")\">time per call over the first sweep's</text>";
  for (size_t l = 0; l < history.lines.size(); ++l) {
    const HistoryLine& line = history.lines[l];
    // A line without points loses its legend entry too, but l still counts it, so the others keep
    // their colour and mark.
    if (line.points.empty()) continue;
    const double first = line.points.front().median_ns;
    const std::string colour = html::seriesColour(l);
    std::string path;
    for (const HistoryLine::Point& point : line.points) {
      path += (path.empty() ? "M" : "L") + number(x_of(point.sweep)) + " " + number(y.at(point.median_ns / first));
    }
    svg << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>";
    // Bars and marks come after the path because SVG paints in document order, later shapes on
    // top.
    for (const HistoryLine::Point& point : line.points) {
      const double px = x_of(point.sweep);
      svg << "<line x1=\"" << number(px) << "\" x2=\"" << number(px) << "\" y1=\"" << number(y.at(point.low_ns / first))
          << "\" y2=\"" << number(y.at(point.high_ns / first)) << "\" stroke=\"" << colour << "\"/>";
      svg << marker(
          l, px, y.at(point.median_ns / first), point.step,
          line.name + ", " + point.sweep + ": " + number(point.median_ns / first, 3) + (point.step ? ", a step" : ""));
      if (point.step) {
        svg << "<text x=\"" << number(px + 7) << "\" y=\"" << number(y.at(point.median_ns / first) - 7)
            << "\">STEP</text>";
      }
    }
    // The legend runs three to a row, 210 apart and 16 down: with l at 4 the mark sits in the
    // second column of the second row, at 282, 32. The top margin of 40 has room for two such
    // rows.
    svg << marker(l, left + 8 + static_cast<double>(l % 3) * 210, 16 + static_cast<double>(l / 3) * 16, true, line.name)
        << "<text x=\"" << left + 18 + static_cast<double>(l % 3) * 210 << "\" y=\""
        << 20 + static_cast<double>(l / 3) * 16 << "\">" << escaped(line.name) << "</text>";
  }
  svg << "</svg>";
  std::vector<std::vector<html::Cell>> rows;
  for (const auto& row : history.rows) {
    std::vector<html::Cell> cells;
    for (size_t c = 0; c < row.size(); ++c) {
      const bool numeric = c < history.numeric.size() && history.numeric[c];
      // strtod takes the leading number, so a cell reading 12.5 ms counts as 12.5, while text
      // columns carry NAN. A column past the end of the flags is treated as text.
      cells.push_back({row[c], numeric ? std::strtod(row[c].c_str(), nullptr) : NAN});
    }
    rows.push_back(cells);
  }
  std::string body = "<h1>filterbench-sweep: history of " + escaped(history.cell) + "</h1>\n";
  body += "<figure>" + svg.str() +
          "<figcaption>Each line relative to its first sweep; filled marks begin a new level (a step beyond the noise "
          "between the sweeps); the bars are the re-run intervals. The table below holds the same "
          "figures.</figcaption></figure>\n";
  body += table(history.headers, rows, "The stored sweeps of the cell");
  return page("filterbench-sweep history " + history.cell, body);
}

}  // namespace sweep
}  // namespace filterbench
