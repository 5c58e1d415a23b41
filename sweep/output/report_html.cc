// The HTML pages: one file each, nothing outside it, the figures as the terminal gives them.
#include "sweep/output/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "sweep/output/html.h"
#include "sweep/output/report_summary.h"
#include "sweep/output/report_text.h"
#include "sweep/output/scan_map_html.h"
#include "sweep/output/table.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

using html::definitions;
using html::escaped;
using html::list;
using html::LogAxis;
using html::marker;
using html::number;
using html::page;
using html::spanning;
using html::svgOpen;
using html::table;
using html::tickText;

// A speed-up's interval as the summary uses it: the confidence interval over rounds, or none.
bool speedupInterval(const Speedup& speedup, Interval& interval) {
  // On false the caller's interval is left untouched. The chart's range pass relies on that by
  // presetting it to the speed-up itself; the other callers read it after a true result. An
  // interval from two rounds counts as none, as in intervalOf.
  if (!speedup.has_ci || speedup.from_two_rounds) return false;
  interval = speedup.ci;
  return true;
}

// The processor's time over the device's against the picture's size, a series per operation and
// device, with the 95% intervals, 1x marked and the break-even where there is one.
std::string speedupChart(const SweepResult& result) {
  // Without a speed-up the sizes' bounds would keep their starting values, 1e300 and 0, and give
  // the x axis a reversed range.
  if (result.speedups.empty()) return "";
  // Kept in order of first appearance. A series' index here later picks its colour, its marker and
  // its place in the legend.
  std::vector<std::pair<std::string, std::string>> series;  // operation, device
  // The speed-up range starts at 1 on both ends so that the 1x line stays inside the plot:
  // speed-ups of 3 to 8 whose intervals reach 9 give an axis covering 1 to 9.
  double least_mp = 1e300, most_mp = 0, least = 1, most = 1;
  for (const Speedup& speedup : result.speedups) {
    const std::pair<std::string, std::string> key{speedup.operationLabel(), speedup.device};
    if (std::find(series.begin(), series.end(), key) == series.end()) series.push_back(key);
    least_mp = std::min(least_mp, speedup.megapixels);
    most_mp = std::max(most_mp, speedup.megapixels);
    // Starts as a zero-width interval at the value, so a speed-up without a usable interval widens
    // the range by its point alone.
    Interval interval{speedup.value, speedup.value};
    speedupInterval(speedup, interval);
    least = std::min({least, speedup.value, interval.low});
    most = std::max({most, speedup.value, interval.high});
  }
  // The margins leave a plot 640 wide and 320 high. The 48 above it holds the legend's rows at 16
  // and 32, the 64 at the left the tick labels and the turned axis title.
  const double width = 720, height = 420, left = 64, right = 16, top = 48, bottom = 52;
  const LogAxis x = spanning(least_mp, most_mp, left, width - left - right, false);
  const LogAxis y = spanning(least, most, top, height - top - bottom, true);
  std::ostringstream svg;
  // The description repeats the speed-ups in words, for readers who can't see the drawing.
  std::string description =
      "Speed-up of the device over the processor against the picture's megapixels, on logarithmic axes.";
  for (const Speedup& speedup : result.speedups) {
    description += " " + speedup.operationLabel() + " " + speedup.device + " at " + speedup.size + ": " +
                   number(speedup.value, 3) + "x.";
  }
  svg << svgOpen("speedups", width, height, "Speed-up (processor time over device time) by picture size", description);
  svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << width - left - right << "\" height=\""
      << height - top - bottom << "\" fill=\"none\" stroke=\"#999\"/>";
  // SVG places text by its baseline, so the label goes 4 below the grid line to look centred on
  // it.
  for (double tick : y.ticks(8)) {
    svg << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << number(y.at(tick)) << "\" y2=\""
        << number(y.at(tick)) << "\" stroke=\"#e4e4e4\"/><text x=\"" << left - 6 << "\" y=\"" << number(y.at(tick) + 4)
        << "\" text-anchor=\"end\">" << tickText(tick) << "x</text>";
  }
  for (double tick : x.ticks(8)) {
    svg << "<line y1=\"" << top << "\" y2=\"" << height - bottom << "\" x1=\"" << number(x.at(tick)) << "\" x2=\""
        << number(x.at(tick)) << "\" stroke=\"#e4e4e4\"/><text x=\"" << number(x.at(tick)) << "\" y=\""
        << height - bottom + 16 << "\" text-anchor=\"middle\">" << tickText(tick) << "</text>";
  }
  // SVG paints in document order: coming after the grid, the 1x line covers any grid line at the
  // same height, and the series drawn later lie over it.
  svg << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << number(y.at(1)) << "\" y2=\""
      << number(y.at(1)) << "\" stroke=\"#333\" stroke-width=\"1.5\"/><text x=\"" << width - right - 4 << "\" y=\""
      << number(y.at(1) - 5) << "\" text-anchor=\"end\">1x: as fast as the processor</text>";
  svg << "<text x=\"" << (left + width - right) / 2 << "\" y=\"" << height - 12
      << "\" text-anchor=\"middle\">picture size, megapixels</text>";
  // The rotation turns about the text's own anchor, (14, 208) with these margins; turning about
  // the origin would swing the label out of place.
  svg << "<text x=\"14\" y=\"" << (top + height - bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 "
      << (top + height - bottom) / 2 << ")\">speed-up (above 1: the device is faster)</text>";
  // A pass for each series: its points are gathered, sorted and joined, then the intervals and
  // markers go over the line, and last its legend entry is written.
  for (size_t s = 0; s < series.size(); ++s) {
    const std::string colour = html::seriesColour(s);
    std::vector<const Speedup*> points;
    for (const Speedup& speedup : result.speedups) {
      if (speedup.operationLabel() == series[s].first && speedup.device == series[s].second) points.push_back(&speedup);
    }
    // The path joins points in the order given, so they are sorted by size first; otherwise the
    // line could double back across the plot. Sorting pointers leaves the result's own order
    // alone.
    std::sort(points.begin(), points.end(),
              [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    std::string path;
    // The first point moves the pen and the later ones draw to it. A series with a single point
    // therefore has no visible line, and its marker alone shows it.
    for (const Speedup* point : points) {
      path += (path.empty() ? "M" : "L") + number(x.at(point->megapixels)) + " " + number(y.at(point->value));
    }
    svg << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>";
    for (const Speedup* point : points) {
      Interval interval;
      const bool has_interval = speedupInterval(*point, interval);
      const double px = x.at(point->megapixels);
      if (has_interval) {
        svg << "<line x1=\"" << number(px) << "\" x2=\"" << number(px) << "\" y1=\"" << number(y.at(interval.low))
            << "\" y2=\"" << number(y.at(interval.high)) << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>";
      }
      // The claim decides the fill, and claimText words the same speed-up in the marker's text:
      // filled for faster or slower, hollow for undecided, as the caption explains.
      const Claim claim = claimOf(*point);
      svg << marker(
          s, px, y.at(point->value), claim != Claim::undecided,
          point->operationLabel() + " on " + point->device + " at " + point->size + ": speed-up " +
              number(point->value, 3) + "x" +
              (has_interval ? " (95%: " + number(interval.low, 3) + " to " + number(interval.high, 3) + ")" : "") +
              ": " + claimText(*point));
    }
    // Three entries to a row, 210 apart, with rows 16 apart. The integer division picks the row
    // before the conversion to double: series 4 gets column 1 and row 1, so x is 64 + 8 + 210 =
    // 282 and y is 32.
    const double legend_x = left + 8 + static_cast<double>(s % 3) * 210,
                 legend_y = 16 + static_cast<double>(s / 3) * 16;
    svg << marker(s, legend_x, legend_y, true, series[s].first + " on " + series[s].second) << "<text x=\""
        << legend_x + 10 << "\" y=\"" << legend_y + 4 << "\">" << escaped(series[s].first + " on " + series[s].second)
        << "</text>";
  }
  // A break-even that was not found has no size to mark, so it is skipped. The others get a dashed
  // line over the plot's full height, with the label 4 to its right.
  for (const BreakEven& point : result.break_evens) {
    if (!point.found) continue;
    const double px = x.at(point.megapixels);
    svg << "<line x1=\"" << number(px) << "\" x2=\"" << number(px) << "\" y1=\"" << top << "\" y2=\"" << height - bottom
        << "\" stroke=\"#555\" stroke-dasharray=\"5 4\"/><text x=\"" << number(px + 4) << "\" y=\"" << top + 14 << "\">"
        << escaped("break-even " + operationLabel(point.operation, point.parameters) + " " + point.device) << "</text>";
  }
  svg << "</svg>";
  return "<figure>" + svg.str() +
         "<figcaption>Filled: the 95% interval lies wholly above or below 1 (faster or slower); hollow: undecided. "
         "The bars are the 95% intervals the summary rests on; the speed-ups table below holds the same "
         "figures.</figcaption></figure>\n";
}

// A cell's round medians against its own median, a mark a round, so that drift shows.
std::string roundStrip(const Cell& cell) {
  // The ratios below divide by the cell's median, so a median of zero or less, like a cell without
  // round medians, leaves the strip empty.
  const std::vector<double> medians = roundMedians(cell.roundSamples());
  if (medians.empty() || cell.summary.median <= 0) return "";
  // Each round takes 6 units, a mark of 4 and a gap of 2, with 8 more for the ends: ten rounds
  // make a strip 68 wide.
  const double width = 8 + 6 * static_cast<double>(medians.size()), height = 24, middle = 12;
  std::string words;
  std::string marks;
  for (size_t i = 0; i < medians.size(); ++i) {
    // The ratio goes on a logarithmic scale, where 1.5 and its inverse lie equally far from the
    // middle. A ratio of 1.2 gives ln 1.2 / ln 1.5 = 0.45, so the mark rises 4.5 from the middle
    // line at 12 to 7.5; a ratio of 2 is clamped to 1 and ends at 2.
    const double ratio = medians[i] / cell.summary.median;
    words += (i > 0 ? " " : "") + number(ratio, 3);
    // +-50% fills the strip; beyond it, the mark sits at its edge.
    const double y = middle - std::clamp(std::log(ratio) / std::log(1.5), -1.0, 1.0) * (middle - 2);
    // An SVG rectangle needs its upper edge and a height that isn't negative, hence the smaller y
    // and the absolute difference. The least height of 1 keeps a round equal to the median
    // visible; it is drawn in blue, since orange needs a ratio above 1.
    marks += "<rect x=\"" + number(4 + 6 * static_cast<double>(i)) + "\" y=\"" + number(std::min(y, middle)) +
             "\" width=\"4\" height=\"" + number(std::max(std::fabs(y - middle), 1.0)) + "\" fill=\"" +
             (ratio > 1 ? "#D55E00" : "#0072B2") + "\"/>";
  }
  // The ratios are given as words twice: the label serves screen readers, and the title shows when
  // the pointer rests on the strip.
  return "<svg viewBox=\"0 0 " + number(width) + " " + number(height) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" role=\"img\" aria-label=\"round medians over the cell's median: " + words +
         "\"><title>round medians over the cell's median: " + words + "</title><line x1=\"0\" x2=\"" + number(width) +
         "\" y1=\"12\" y2=\"12\" stroke=\"#999\"/>" + marks + "</svg>";
}

// An interval resting on two rounds is withheld although the summary holds one, the same rule the
// speed-ups follow.
std::string intervalOf(const Summary& summary) {
  return intervalText(summary.median, summary.median_ci, summary.median_ci_exact && !summary.from_two_rounds);
}

std::string cellsTable(const SweepResult& result) {
  std::vector<std::vector<html::Cell>> rows;
  for (const Cell& cell : result.cells) {
    const Summary& s = cell.summary;
    // These eleven entries must keep the order of the headings below, as nothing but position ties
    // them together. Time, throughput and rounds carry their number beside the formatted text. The
    // strip is markup, so it passes NAN for a number and true at the end; without that flag its
    // tags would be treated as text.
    rows.push_back({{pictureLabel(cell.picture, cell.size)},
                    {visible(cell.unitLabel(), 20)},
                    {cell.operationLabel()},
                    {milliseconds(cell.perCallNs()), cell.perCallNs()},
                    {intervalOf(s)},
                    {intervalText(s.median, s.rerun, s.has_rerun)},
                    {throughput(cell), cell.megapixelsPerSecond()},
                    {std::to_string(cell.rounds.size()), static_cast<double>(cell.rounds.size())},
                    {describeStopReason(cell.stopped_by)},
                    {cell.unstable ? "unstable" : ""},
                    {roundStrip(cell), NAN, "", true}});
  }
  return table({"picture", "unit", "operation", "ms per call", "95% CI", "re-run 95%", "throughput", "rounds",
                "stopped by", "unstable", "round medians"},
               rows, "Cells: time per call and its intervals; press a column's name to sort by it", 5);
}

std::string speedupsTable(const SweepResult& result) {
  std::vector<std::vector<html::Cell>> rows;
  for (const Speedup& speedup : result.speedups) {
    // Filled in by speedupInterval, and read below when has_interval is true; otherwise the column
    // says n/a.
    Interval interval;
    const bool has_interval = speedupInterval(speedup, interval);
    // There may be no cross-check for a speed-up, and the result column keeps the cases apart:
    // empty when there was none, "ok" when the results agree, and "DIFFERS" with the description
    // when they don't.
    const CrossCheck* check = result.findCrossCheck(speedup);
    rows.push_back({{pictureLabel(speedup.picture, speedup.size)},
                    {speedup.operationLabel()},
                    {visible(speedup.device, 20)},
                    {claimText(speedup), NAN, claimName(claimOf(speedup))},
                    {fixed(speedup.value, 3) + "x", speedup.value},
                    {has_interval ? fixed(interval.low, 3) + " to " + fixed(interval.high, 3) : "n/a"},
                    {speedup.has_transfers ? fixed(speedup.with_transfers, 3) + "x" : "n/a", speedup.with_transfers},
                    {check == nullptr ? ""
                     : check->agrees  ? "ok"
                                      : "DIFFERS: " + check->describe()}});
  }
  // "device is" says the speed-up in words, as far as its interval allows: on a narrow screen, enough.
  return table({"picture", "operation", "device", "device is", "speed-up", "95% CI", "with transfers", "result"}, rows,
               "Speed-ups: the processor's time over the device's", 4);
}

// Gives each control's lowest and highest round, such as 0.98 to 1.03. A control for which
// roundRange returns false is passed over, and if none is left the text is empty, without the
// closing explanation.
std::string controlsText(const SweepResult& result) {
  std::string text;
  for (const Cell& control : result.controls) {
    double lowest = 0, highest = 0;
    if (!control.roundRange(lowest, highest)) continue;
    text += (text.empty() ? "" : "; ") + controlLabel(visible(control.unitLabel(), 20), control.operation) + " " +
            fixed(lowest, 2) + " to " + fixed(highest, 2);
  }
  return text.empty() ? "" : text + " (each round's control against its mean)";
}

// Gathers what is needed to judge or repeat the sweep: the machine, its software, the settings and
// the command. Text from the context goes through visible with a length suited to its field, from
// 20 for a device's label to 2000 for the command line.
std::string contextList(const SweepResult& result) {
  const Context& c = result.context;
  std::string devices;
  for (const Device& device : c.devices) {
    devices += (devices.empty() ? "" : "; ") + visible(device.label, 20) + ": " + visible(device.name, 100) + " (" +
               visible(device.kind, 20) + ", driver " + visible(device.driver, 40) + ")" +
               (device.note.empty() ? "" : " " + visible(device.note, 200));
  }
  // With 5 rounds, at most 20 and a precision of 2, this begins "5 to 20 rounds until the median's
  // 95% interval is within +-2.0%".
  const SweepSettings& s = result.settings;
  const std::string settings = std::to_string(s.rounds) + " to " + std::to_string(s.max_rounds) +
                               " rounds until the median's 95% interval is within +-" + fixed(s.precision_percent, 1) +
                               "%; " + std::to_string(s.min_samples) + " to " + std::to_string(s.max_samples) +
                               " samples and at most " + fixed(s.max_time_s, 1) + " s a cell; seed " +
                               std::to_string(s.seed);
  return definitions({{"program", "filterbench-sweep " + visible(c.program_version, 40)},
                      {"date", visible(c.date, 40)},
                      {"host", visible(c.host, 80)},
                      {"processor", visible(c.processor, 100) + ", " + std::to_string(c.cores) + " cores"},
                      {"OpenCV", visible(c.opencv_version, 40) + " (" + visible(c.parallel_framework, 40) + ", " +
                                     std::to_string(c.threads) + " threads)"},
                      {"devices", devices},
                      {"controls", controlsText(result)},
                      {"scheduling", schedulingText(c)},
                      {"contention", contentionText(result)},
                      {"settings", settings},
                      {"allocator", visible(c.allocator, 120)},
                      {"system", visible(c.kernel, 80)},
                      {"command", visible(c.command_line, 2000)}});
}

// Wrong results come first, then what was skipped, what failed and finally an early stop.
// Cross-checks that agree add nothing, so a complete sweep without such trouble gives an empty
// list.
std::vector<std::string> problemLines(const SweepResult& result) {
  std::vector<std::string> lines;
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees)
      lines.push_back("WRONG RESULT: " + check.size + " " + check.operationLabel() + " on " + check.device + ": " +
                      check.describe());
  }
  for (const std::string& skipped : result.settings.skippedLines()) lines.push_back("SKIPPED: " + skipped);
  for (const CellFailure& failure : result.failures) {
    lines.push_back("FAILED: " + visible(failure.picture, 60) + " " + visible(failure.unit, 20) + " " +
                    failure.operation + ": " + visible(failure.message, 400));
  }
  // The reason for stopping is used for an incomplete sweep alone.
  if (!result.complete) lines.push_back("INCOMPLETE: stopped by " + visible(result.stopped_by, 60));
  return lines;
}

}  // namespace

std::string sweepHtml(const SweepResult& result) {
  // The body is markup, so text from the sweep is escaped as it is added; otherwise a label
  // containing an angle bracket or an ampersand would be read as HTML.
  std::string body = "<h1>filterbench-sweep: " + escaped(visible(result.context.host, 80)) + ", " +
                     escaped(visible(result.context.date, 40)) +
                     (result.label.empty() ? "" : " (" + escaped(visible(result.label, 80)) + ")") + "</h1>\n";
  // The answer in a few lines, as the terminal ends; which cells fell short the cells table shows.
  std::vector<std::string> summary = summaryLines(result, false);
  // This must match the wording in summaryLines character for character. If that wording changes,
  // the search finds nothing and the page keeps a hint about a command-line option instead of
  // pointing to its own table.
  const std::string see_wide = " (--wide names the others).";
  // Calling front() requires summaryLines to return at least one line.
  const size_t at = summary.front().find(see_wide);
  if (at != std::string::npos)
    summary.front().replace(at, see_wide.size(), " (the cells table below gives each interval).");
  body += "<h2>Summary</h2>\n" + list(summary, "answer");
  body += list(problemLines(result), "problem");
  body += "<h2>Speed-up by picture size</h2>\n" + speedupChart(result);
  // The maps are built before their heading is written, so that a sweep with none to show gets no
  // empty section.
  const std::string maps = scanMapsHtml(result);
  if (!maps.empty()) body += "<h2>Where the device wins across the scan</h2>\n" + maps;
  body +=
      "<h2>Cells</h2>\n<p>Time per call is the median of the rounds' medians over the calls of a block; the 95% "
      "interval is over the rounds. The strip shows each round's median against the cell's (blue below, orange "
      "above; its edge is +-50%).</p>\n" +
      cellsTable(result);
  // A sweep without speed-ups leaves out this section, heading included.
  if (!result.speedups.empty()) body += "<h2>Speed-ups</h2>\n" + speedupsTable(result);
  body += "<h2>Context</h2>\n" + contextList(result);
  return page("filterbench-sweep " + visible(result.context.date, 40), body);
}

}  // namespace sweep
}  // namespace filterbench
