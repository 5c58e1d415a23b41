// Charts of a sweep, drawn by gnuplot: the speed-up and the throughput against picture size.
// gnuplot is run directly, its script fed on standard input and its picture read from its
// standard output, so that no file name or text from a result file reaches a command.
#include "sweep/output/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "process/child_process.h"
#include "sweep/output/output_file.h"
#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

// The bars show where a re-run's figure falls wherever the rounds tell it, else the
// confidence interval; the key says "re-run" only when every bar is one.
Interval barOf(const Summary& s) { return reportedInterval(s); }
Interval barOf(const Speedup& s) { return s.has_rerun ? s.rerun : s.ci; }
bool hasBar(const Summary& s) { return hasReportedInterval(s); }
bool hasBar(const Speedup& s) { return s.has_rerun || s.has_ci; }
std::string barName(const SweepResult& result) {
  const bool all_rerun = std::all_of(result.cells.begin(), result.cells.end(),
                                     [](const Cell& cell) { return cell.summary.has_rerun; });
  return all_rerun ? ", 95% re-run interval" : ", 95% interval";
}

// A gnuplot string literal: single quotes take everything as it is but a doubled quote. Text
// from a file is shortened and its control characters made visible.
std::string quoted(const std::string& text) {
  std::string literal = "'";
  for (char c : visible(text, 160)) {
    if (c == '\'') literal += "''";
    else if (c != '\n' && c != '\r') literal += c;
  }
  return literal + "'";
}

bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A device as the keys name it: its label, the title names it in full.
std::string deviceName(const SweepResult& result, const std::string& label) {
  for (const Device& device : result.context.devices) {
    if (device.label == label) return label + (device.kind == "GPU" ? "" : " (" + device.kind + ", not a GPU)");
  }
  return label;
}

std::string title(const SweepResult& result) {
  std::string devices;
  for (const Device& device : result.context.devices) {
    devices += (devices.empty() ? "" : ", ") + device.label + " " + device.name;
    if (device.kind != "GPU") devices += " (an OpenCL device on the processor, not a GPU)";
  }
  return std::string(result.complete ? "" : "INCOMPLETE (stopped) ") + "filterbench-sweep: " +
         result.context.processor + " against " + (devices.empty() ? "no device" : devices) + ", " +
         result.context.date.substr(0, 10);
}

// Where a series of speed-ups crosses 1, interpolated on the logarithmic axes.
struct Crossing {
  bool found = false;
  double megapixels = 0;
};

Crossing findCrossing(const std::vector<const Speedup*>& points) {
  for (size_t i = 1; i < points.size(); ++i) {
    const double a = std::log(points[i - 1]->value), b = std::log(points[i]->value);
    if ((a < 0) == (b < 0) || a == b) continue;
    const double fraction = -a / (b - a);
    const double x = std::log(points[i - 1]->megapixels) +
                     fraction * (std::log(points[i]->megapixels) - std::log(points[i - 1]->megapixels));
    return {true, std::exp(x)};
  }
  return {};
}

// One colour per operation and one line style per kind of series, the same in every chart.
std::string colourOf(const std::string& operation) {
  if (operation == "filter2d") return "'#1f77b4'";
  if (operation == "canny") return "'#d62728'";
  if (operation == "upload") return "'#2ca02c'";
  return "'#9467bd'";
}
constexpr int device_line = 1;          // solid
constexpr int processor_line = 4;       // dot-dash
constexpr int with_transfers_line = 2;  // dashed

// Ticks at 1, 2 and 5 of every decade between `low` and `high`, labelled, so that any point on a
// logarithmic axis can be read off; finer steps where the range is too short to hold three.
std::string logTicks(double low, double high, const std::vector<double>& steps) {
  std::ostringstream ticks;
  ticks << "(";
  int count = 0;
  for (int decade = static_cast<int>(std::floor(std::log10(low))); decade <= static_cast<int>(std::ceil(std::log10(high)));
       ++decade) {
    for (double step : steps) {
      const double value = step * std::pow(10.0, decade);
      if (value < low || value > high) continue;
      char label[32];
      std::snprintf(label, sizeof label, "%g", value);
      ticks << (count++ ? ", " : "") << "'" << label << "' " << value;
    }
  }
  ticks << ")";
  return count < 3 ? "" : ticks.str();
}

std::string oneTwoFiveTicks(double low, double high) {
  const std::string coarse = logTicks(low, high, {1, 2, 5});
  return coarse.empty() ? logTicks(low, high, {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9}) : coarse;
}

// The names people know for a picture size.
std::string resolutionName(const std::string& size) {
  static const std::map<std::string, std::string> known = {
      {"1280x720", "720p"}, {"1920x1080", "1080p"}, {"2560x1440", "1440p"}, {"3840x2160", "4K"},
      {"4096x2160", "4K DCI"}, {"7680x4320", "8K"}};
  const auto found = known.find(size);
  if (found != known.end()) return found->second;
  const auto cross = size.find('x');
  if (cross != std::string::npos && size.substr(0, cross) == size.substr(cross + 1)) return size.substr(0, cross) + "²";
  return size;
}

// Series at one picture size stand a little apart, so that their error bars do not overlap:
// the factor by which series `index` of `count` moves along the logarithmic size axis.
double sideBySide(int index, size_t count) {
  return std::exp(0.035 * (index - (static_cast<double>(count) - 1) / 2));
}

class Script {
 public:
  explicit Script(const std::string& path) {
    // Text readable at the picture's natural size, in a report or on a screen.
    if (endsWith(path, ".png")) {
      out_ << "set terminal pngcairo size 1500,760 font 'sans,12' noenhanced background rgb 'white'\n";
    } else {
      out_ << "set terminal svg size 1500,760 dynamic font 'sans,15' noenhanced background rgb 'white'\n";
    }
    out_ << "set datafile separator ' '\nset datafile missing 'nan'\nset logscale x 10\nset logscale y 10\n"
            "set grid xtics ytics\nset xlabel 'picture size (megapixels)'\n";
  }

  // A series of points as a data block; returns its name.
  std::string data(const std::vector<std::vector<double>>& rows) {
    const std::string name = "$series" + std::to_string(blocks_++);
    out_ << name << " << EOD\n";
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) out_ << (i ? " " : "") << row[i];
      out_ << "\n";
    }
    out_ << "EOD\n";
    return name;
  }

  // The size axis: 1-2-5 megapixels below, each picture's resolution above.
  void sizeAxis(const std::vector<std::pair<double, std::string>>& pictures) {
    double low = 1e300, high = 0;
    for (const auto& picture : pictures) {
      low = std::min(low, picture.first);
      high = std::max(high, picture.first);
    }
    if (pictures.empty()) low = high = 1;
    low /= 1.6;
    high *= 1.6;
    out_ << "set xrange [" << low << ":" << high << "]\nset xtics " << oneTwoFiveTicks(low, high) << "\n";
    // Turned, so that the names of two close sizes do not run into each other.
    out_ << "set x2range [" << low << ":" << high << "]\nset logscale x2 10\nset x2tics rotate by 30 left (";
    for (size_t i = 0; i < pictures.size(); ++i) {
      out_ << (i ? ", " : "") << quoted(resolutionName(pictures[i].second)) << " " << pictures[i].first;
    }
    out_ << ")\n";
  }

  void valueAxis(double low, double high) {
    low /= 1.6;
    high *= 1.6;
    out_ << "set yrange [" << low << ":" << high << "]\nset ytics " << oneTwoFiveTicks(low, high) << "\n";
  }

  // Plots each series as a line with its intervals, and its points: filled where the interval
  // target was reached, hollow where not. Rows: x, y, low, high, reached (1 or 0). A series
  // drawn wholly under another gets no row in the key, which would name a line nobody can see.
  void series(std::vector<std::string>& plots, const std::string& block, const std::string& colour, int line,
              const std::string& title, bool with_intervals = true, bool in_key = true) {
    pending_names_.insert(pending_names_.end(), {title, title + ": points whose interval reached +-2%",
                                                 title + ": points whose interval did not"});
    const std::string look = " lw 2 dt " + std::to_string(line) + " lc rgb " + colour;
    plots.push_back(block + (with_intervals ? " using 1:2:3:4 with yerrorlines pt -1" : " using 1:2 with lines") + look +
                    (in_key ? " title " + quoted(title) : " notitle"));
    plots.push_back(block + " using 1:($5 > 0 ? $2 : 1/0) with points pt 7 ps 1.2 lc rgb " + colour + " notitle");
    plots.push_back(block + " using 1:($5 > 0 ? 1/0 : $2) with points pt 6 ps 1.4 lc rgb " + colour + " notitle");
  }

  void plot(std::vector<std::string> plots, bool break_even = false) {
    if (break_even) {
      plots.push_back("1/0 with lines lw 2 dt 3 lc rgb 'black' title 'break-even 1x (dotted)'");
      pending_names_.push_back("key: break-even");
    }
    plots.push_back("1/0 with points pt 6 lc rgb 'black' title 'hollow: 95% CI wider than +-2%'");
    pending_names_.push_back("key: hollow points");
    names_.push_back(pending_names_);
    pending_names_.clear();
    // Room below the plot for its axis and exactly the key's rows, so that the key sits close.
    const auto rows = std::count_if(plots.begin(), plots.end(), [](const std::string& plot) {
      return plot.find(" notitle") == std::string::npos;
    });
    out_ << "set bmargin " << 4 + rows << "\n";
    out_ << "plot ";
    for (size_t i = 0; i < plots.size(); ++i) out_ << (i ? ", \\\n     " : "") << plots[i];
    out_ << "\n";
  }

  std::ostringstream& text() { return out_; }
  // What each plotted series shows, in the order gnuplot numbers them, a list per panel.
  const std::vector<std::vector<std::string>>& names() const { return names_; }

 private:
  std::ostringstream out_;
  int blocks_ = 0;
  std::vector<std::string> pending_names_;
  std::vector<std::vector<std::string>> names_;
};

std::string escapedForXml(const std::string& text) {
  std::string escaped;
  for (char c : visible(text, 200)) {
    if (c == '&') escaped += "&amp;";
    else if (c == '<') escaped += "&lt;";
    else if (c == '>') escaped += "&gt;";
    else escaped += c;
  }
  return escaped;
}

// gnuplot names an SVG's series gnuplot_plot_1a, 2a, ... (a, b for the panels): name them for
// what they show, so that a reader of the SVG (or its tooltips) can tell them apart.
std::string withSeriesNames(std::string svg, const std::vector<std::vector<std::string>>& names,
                            const std::string& chart_title) {
  const std::string generic_title = "<title>Gnuplot</title>";
  const size_t title_at = svg.find(generic_title);
  if (title_at != std::string::npos) svg.replace(title_at, generic_title.size(), "<title>" + escapedForXml(chart_title) + "</title>");
  for (size_t panel = 0; panel < names.size(); ++panel) {
    for (size_t i = 0; i < names[panel].size(); ++i) {
      const std::string generic = "<title>gnuplot_plot_" + std::to_string(i + 1) + static_cast<char>('a' + panel) + "</title>";
      const size_t at = svg.find(generic);
      if (at != std::string::npos) svg.replace(at, generic.size(), "<title>" + escapedForXml(names[panel][i]) + "</title>");
    }
  }
  return svg;
}

std::vector<std::pair<double, std::string>> picturesOf(const SweepResult& result) {
  std::vector<std::pair<double, std::string>> pictures;
  for (const Cell& cell : result.cells) {
    const std::pair<double, std::string> picture{cell.megapixels, cell.size};
    if (std::find(pictures.begin(), pictures.end(), picture) == pictures.end()) pictures.push_back(picture);
  }
  return pictures;
}

void speedupPanel(Script& script, const SweepResult& result) {
  std::map<std::pair<std::string, std::string>, std::vector<const Speedup*>> series;
  for (const Speedup& speedup : result.speedups) series[{speedup.operation, speedup.device}].push_back(&speedup);
  std::ostringstream& out = script.text();
  out << "set title 'Speed-up of the device over the processor (processor time / device time)'\n"
         "set ylabel 'speed-up (x), above 1 the device is faster'\nset key below box\n";
  // The break-even line is named in the key, where no bar or point can cover its name.
  out << "set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb 'black' dt 3 front\n";
  // The range always holds the break-even line.
  double low = 1, high = 1;
  for (const Speedup& speedup : result.speedups) {
    low = std::min({low, hasBar(speedup) ? barOf(speedup).low : speedup.value, speedup.value});
    high = std::max({high, hasBar(speedup) ? barOf(speedup).high : speedup.value, speedup.value});
    if (speedup.has_transfers) low = std::min(low, speedup.with_transfers);
  }
  script.sizeAxis(picturesOf(result));
  script.valueAxis(low, high);
  std::vector<std::string> plots;
  int label = 2;
  int drawn = 0;
  for (auto& entry : series) {
    std::vector<const Speedup*>& points = entry.second;
    std::sort(points.begin(), points.end(), [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    std::vector<std::vector<double>> rows, transfers;
    bool transfers_show = false;
    const double shift = sideBySide(drawn++, series.size());
    for (const Speedup* point : points) {
      const Cell* cpu = result.findCell({point->picture, "", point->operation});
      const Cell* gpu = result.findCell(*point);
      const double reached = cpu != nullptr && gpu != nullptr && cpu->median_ci_within_2pct && gpu->median_ci_within_2pct;
      const double x = point->megapixels * shift;
      rows.push_back({x, point->value, hasBar(*point) ? barOf(*point).low : point->value,
                      hasBar(*point) ? barOf(*point).high : point->value, reached});
      if (point->has_transfers) {
        transfers.push_back({x, point->with_transfers, point->with_transfers, point->with_transfers, reached});
        transfers_show = transfers_show || std::fabs(std::log(point->with_transfers / point->value)) > 0.03;
      }
    }
    const std::string operation = entry.first.first;
    const std::string name = operation + (result.context.devices.size() > 1 ? " on " + deviceName(result, entry.first.second) : "");
    script.series(plots, script.data(rows), colourOf(operation), device_line, name + barName(result));
    if (!transfers.empty()) {
      script.series(plots, script.data(transfers), colourOf(operation), with_transfers_line,
                    name + ", with upload and download", false, transfers_show);
    }
    const Crossing crossing = findCrossing(points);
    if (crossing.found) {
      out << "set label " << label++ << " " << quoted("crosses 1x at " + fixed(crossing.megapixels, 2) + " MP")
          << " at first " << crossing.megapixels << ", first 1 point pt 9 ps 2 lc rgb " << colourOf(operation)
          << " offset 1,-1 front\n";
    }
  }
  script.plot(plots, true);
  out << "unset arrow\nunset label\n";
}

void throughputPanel(Script& script, const SweepResult& result) {
  std::map<std::pair<std::string, std::string>, std::vector<const Cell*>> series;
  double low = 1e300, high = 0;
  for (const Cell& cell : result.cells) {
    if (isTransfer(cell.operation)) continue;
    series[{cell.unitLabel(), cell.operation}].push_back(&cell);
  }
  std::ostringstream& out = script.text();
  out << "set title 'Throughput of one call'\nset ylabel 'megapixels per second'\nset key below box\n";
  std::vector<std::string> plots;
  int drawn = 0;
  std::vector<std::vector<std::vector<double>>> all_rows;
  for (auto& entry : series) {
    std::vector<const Cell*>& cells = entry.second;
    std::sort(cells.begin(), cells.end(), [](const Cell* a, const Cell* b) { return a->megapixels < b->megapixels; });
    std::vector<std::vector<double>> rows;
    const double shift = sideBySide(drawn++, series.size());
    for (const Cell* cell : cells) {
      const double per_second = cell->megapixelsPerSecond();
      // A slower time is a lower throughput: the interval's ends swap.
      const Summary& s = cell->summary;
      const double slow = hasBar(s) ? cell->megapixels / (barOf(s).high / cell->calls_per_block / 1e9) : per_second;
      const double fast = hasBar(s) ? cell->megapixels / (barOf(s).low / cell->calls_per_block / 1e9) : per_second;
      rows.push_back({cell->megapixels * shift, per_second, slow, fast, cell->median_ci_within_2pct ? 1.0 : 0.0});
      low = std::min(low, slow);
      high = std::max(high, fast);
    }
    const bool on_cpu = entry.first.first == "cpu";
    const std::string unit = on_cpu ? "processor" : deviceName(result, entry.first.first);
    script.series(plots, script.data(rows), colourOf(entry.first.second), on_cpu ? processor_line : device_line,
                  entry.first.second + " on " + unit + barName(result));
  }
  if (high <= 0) low = high = 1;
  script.sizeAxis(picturesOf(result));
  script.valueAxis(low, high);
  script.plot(plots);
}

}  // namespace

std::string chartScript(const SweepResult& result, const std::string& path,
                        std::vector<std::vector<std::string>>* series_names) {
  Script script(path);
  script.text() << "set multiplot layout 1,2 title " << quoted(title(result)) << "\n";
  speedupPanel(script, result);
  throughputPanel(script, result);
  script.text() << "unset multiplot\n";
  if (series_names != nullptr) *series_names = script.names();
  return script.text().str();
}

bool isChartFile(const std::string& path) { return endsWith(path, ".svg") || endsWith(path, ".png"); }

std::string whyChartCannotBeDrawn(const std::string& path) {
  const ChildOutcome gnuplot = runProgram("gnuplot", {"--version"});
  if (!gnuplot.started || gnuplot.exit_code != 0) {
    return "cannot draw " + path + ": gnuplot cannot be run (" +
           (gnuplot.started ? "status " + std::to_string(gnuplot.exit_code) : gnuplot.start_error) +
           "). Install it with: sudo apt-get install gnuplot-nox.";
  }
  return "";
}

std::string drawChart(const SweepResult& result, const std::string& path) {
  if (!endsWith(path, ".svg") && !endsWith(path, ".png")) return "cannot draw " + path + ": the chart is .svg or .png";
  std::vector<std::vector<std::string>> names;
  ChildSettings script;
  script.input = chartScript(result, path, &names);
  const ChildOutcome gnuplot = runProgram("gnuplot", {}, script);
  if (!gnuplot.started) {
    return "cannot draw " + path + ": gnuplot cannot be run (" + gnuplot.start_error +
           "). Install it with: sudo apt-get install gnuplot-nox";
  }
  if (gnuplot.exit_code != 0 || gnuplot.output.empty()) {
    return "cannot draw " + path + ": gnuplot failed (status " + std::to_string(gnuplot.exit_code) + "): " +
           gnuplot.error_output;
  }
  const std::string why = writeWhole(path, endsWith(path, ".svg") ? withSeriesNames(gnuplot.output, names, title(result)) : gnuplot.output);
  return why.empty() ? "" : "cannot write " + path + ": " + why;
}

std::string drawHistoryChart(const std::vector<HistoryLine>& lines, const std::string& title, const std::string& path) {
  if (!isChartFile(path)) return "cannot draw " + path + ": the chart is .svg or .png";
  Script script(path);
  std::ostringstream& out = script.text();
  out << "unset logscale x\nset title " << quoted(title) << "\nset xlabel 'stored sweep (in the order stored)'\n"
      << "set ylabel 'ms per block, 95% re-run interval'\nset key below box\nset grid ytics\n";
  const char* palette[] = {"'#1f77b4'", "'#d62728'", "'#2ca02c'", "'#9467bd'", "'#ff7f0e'", "'#8c564b'"};
  std::vector<std::string> plots;
  double low = 1e300, high = 0, first = 1e300, last = 0;
  int label = 1;
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::string colour = palette[l % 6];
    std::vector<std::vector<double>> rows, steps;
    for (const HistoryLine::Point& point : lines[l].points) {
      rows.push_back({point.order, point.median_ns / 1e6, point.low_ns / 1e6, point.high_ns / 1e6});
      if (point.step) steps.push_back({point.order, point.median_ns / 1e6});
      low = std::min(low, point.low_ns / 1e6);
      high = std::max(high, point.high_ns / 1e6);
      first = std::min(first, point.order);
      last = std::max(last, point.order);
      out << "set label " << label++ << " " << quoted(point.label) << " at first " << point.order << ", first "
          << point.high_ns / 1e6 << " offset 0,0.8 center rotate by 30 font ',9' tc rgb " << colour << "\n";
    }
    const std::string block = script.data(rows);
    plots.push_back(block + " using 1:2:3:4 with yerrorlines pt 7 lw 2 lc rgb " + colour + " title " + quoted(lines[l].name));
    if (!steps.empty()) {
      plots.push_back(script.data(steps) + " using 1:2 with points pt 9 ps 3 lc rgb " + colour + " title " +
                      quoted(lines[l].name + ": a step beyond the noise"));
    }
  }
  if (high <= 0) low = high = 1;
  out << "set xrange [" << first - 0.5 << ":" << last + 0.5 << "]\nset format x '@%.0f'\n";
  if (last - first <= 30) out << "set xtics 1\n";
  script.valueAxis(low, high);
  out << "set bmargin " << 4 + plots.size() << "\nplot ";
  for (size_t i = 0; i < plots.size(); ++i) out << (i ? ", \\\n     " : "") << plots[i];
  out << "\n";
  ChildSettings settings;
  settings.input = script.text().str();
  const ChildOutcome gnuplot = runProgram("gnuplot", {}, settings);
  if (!gnuplot.started) return "cannot draw " + path + ": gnuplot cannot be run (" + gnuplot.start_error + ")";
  if (gnuplot.exit_code != 0 || gnuplot.output.empty()) {
    return "cannot draw " + path + ": gnuplot failed (status " + std::to_string(gnuplot.exit_code) + "): " +
           gnuplot.error_output;
  }
  const std::string why = writeWhole(path, gnuplot.output);
  return why.empty() ? "" : "cannot write " + path + ": " + why;
}

}  // namespace sweep
}  // namespace filterbench
