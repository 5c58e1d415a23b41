// Charts of a sweep: the speed-up and the throughput against picture size, drawn by gnuplot.
#include "sweep/output/chart.h"

#include "sweep/output/scan_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "sweep/output/gnuplot.h"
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
  const bool all_rerun =
      std::all_of(result.cells.begin(), result.cells.end(), [](const Cell& cell) { return cell.summary.has_rerun; });
  return all_rerun ? ", 95% re-run interval" : ", 95% interval";
}

std::string quoted(const std::string& text) { return gnuplotText(text); }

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
  return std::string(result.complete ? "" : "INCOMPLETE (stopped) ") +
         "filterbench-sweep: " + result.context.processor + " against " + (devices.empty() ? "no device" : devices) +
         ", " + result.context.date.substr(0, 10);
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

// The names people know for a picture size.
std::string resolutionName(const std::string& size) {
  static const std::map<std::string, std::string> known = {{"1280x720", "720p"},    {"1920x1080", "1080p"},
                                                           {"2560x1440", "1440p"},  {"3840x2160", "4K"},
                                                           {"4096x2160", "4K DCI"}, {"7680x4320", "8K"}};
  const auto found = known.find(size);
  if (found != known.end()) return found->second;
  const auto cross = size.find('x');
  if (cross != std::string::npos && size.substr(0, cross) == size.substr(cross + 1)) return size.substr(0, cross) + "²";
  return size;
}

// Series at one picture size stand a little apart, so that their error bars do not overlap:
// the factor by which series `index` of `count` moves along the logarithmic size axis.
double sideBySide(int index, size_t count) { return std::exp(0.035 * (index - (static_cast<double>(count) - 1) / 2)); }

// The sweep's chart: two panels against picture size, each series a line with its intervals. A
// speed-up's point is filled where its interval decides (the device faster or slower), hollow
// where undecided, as on the HTML page; a cell's throughput always filled.
class SweepChart {
 public:
  explicit SweepChart(const std::string& path) : script_(path, 1500, 760) {
    script_.text() << "set logscale x 10\nset logscale y 10\nset grid xtics ytics\n"
                      "set xlabel 'picture size (megapixels)'\n";
  }

  std::string data(const std::vector<std::vector<double>>& rows) { return script_.data(rows); }
  std::ostringstream& text() { return script_.text(); }
  const GnuplotScript& script() const { return script_; }
  GnuplotScript& gnuplot() { return script_; }

  // The size axis: 1-2-5 megapixels below, each picture's resolution above. One picture gets
  // a decade about it, so that series set a little apart do not read as other sizes.
  void sizeAxis(const std::vector<std::pair<double, std::string>>& pictures) {
    double low = 1e300, high = 0;
    for (const auto& picture : pictures) {
      low = std::min(low, picture.first);
      high = std::max(high, picture.first);
    }
    if (pictures.empty()) low = high = 1;
    const double margin = pictures.size() > 1 ? 1.6 : 3.2;
    low /= margin;
    high *= margin;
    std::ostringstream& out = script_.text();
    out << "set xrange [" << low << ":" << high << "]\nset xtics " << oneTwoFiveTicks(low, high) << "\n";
    // Turned, so that the names of two close sizes do not run into each other.
    out << "set x2range [" << low << ":" << high << "]\nset logscale x2 10\nset x2tics rotate by 30 left (";
    for (size_t i = 0; i < pictures.size(); ++i) {
      out << (i ? ", " : "") << quoted(resolutionName(pictures[i].second)) << " " << pictures[i].first;
    }
    out << ")\n";
  }

  void valueAxis(double low, double high, double margin = 1.6) {
    low /= margin;
    high *= margin;
    script_.text() << "set yrange [" << low << ":" << high << "]\nset ytics " << oneTwoFiveTicks(low, high) << "\n";
  }

  // Plots a series as a line in its style, its intervals as solid bars (a dashed bar reads as
  // broken), and its points. Rows: x, y, low, high, decided (1 or 0). A series drawn wholly under
  // another gets no row in the key, which would name a line nobody can see.
  void series(std::vector<std::string>& plots, const std::string& block, const std::string& colour, int line,
              const std::string& title, bool with_intervals = true, bool in_key = true) {
    pending_names_.push_back(title);
    plots.push_back(block + " using 1:2 with lines lw 2 dt " + std::to_string(line) + " lc rgb " + colour +
                    (in_key ? " title " + quoted(title) : " notitle"));
    if (with_intervals) {
      pending_names_.push_back(title + ": 95% intervals");
      plots.push_back(block + " using 1:2:3:4 with yerrorbars pt -1 lw 1 dt 1 lc rgb " + colour + " notitle");
    }
    pending_names_.insert(pending_names_.end(),
                          {title + ": points whose interval decides", title + ": undecided points"});
    plots.push_back(block + " using 1:($5 > 0 ? $2 : 1/0) with points pt 7 ps 1.2 lc rgb " + colour + " notitle");
    plots.push_back(block + " using 1:($5 > 0 ? 1/0 : $2) with points pt 6 ps 1.4 lc rgb " + colour + " notitle");
  }

  // `speedups`: the panel of speed-ups, with the break-even line and the hollow points' key.
  void plot(std::vector<std::string> plots, bool speedups = false) {
    if (speedups) {
      plots.push_back("1/0 with lines lw 2 dt 3 lc rgb 'black' title 'break-even 1x (dotted)'");
      pending_names_.push_back("key: break-even");
      plots.push_back("1/0 with points pt 6 lc rgb 'black' title 'hollow: undecided (the 95% interval holds 1)'");
      pending_names_.push_back("key: hollow points");
    }
    names_.push_back(pending_names_);
    pending_names_.clear();
    // Room below the plot for its axis and exactly the key's rows, so that the key sits close.
    const auto rows = std::count_if(plots.begin(), plots.end(),
                                    [](const std::string& plot) { return plot.find(" notitle") == std::string::npos; });
    std::ostringstream& out = script_.text();
    out << "set bmargin " << 4 + rows << "\nplot ";
    for (size_t i = 0; i < plots.size(); ++i) out << (i ? ", \\\n     " : "") << plots[i];
    out << "\n";
  }

  // What each plotted series shows, in the order gnuplot numbers them, a list per panel.
  const std::vector<std::vector<std::string>>& names() const { return names_; }

 private:
  GnuplotScript script_;
  std::vector<std::string> pending_names_;
  std::vector<std::vector<std::string>> names_;
};

// gnuplot names an SVG's series gnuplot_plot_1a, 2a, ... (a, b for the panels): name them for
// what they show, so that a reader of the SVG (or its tooltips) can tell them apart.
std::string withSeriesNames(std::string svg, const std::vector<std::vector<std::string>>& names,
                            const std::string& chart_title) {
  const std::string generic_title = "<title>Gnuplot</title>";
  const size_t title_at = svg.find(generic_title);
  if (title_at != std::string::npos)
    svg.replace(title_at, generic_title.size(), "<title>" + escapedForXml(chart_title) + "</title>");
  for (size_t panel = 0; panel < names.size(); ++panel) {
    for (size_t i = 0; i < names[panel].size(); ++i) {
      const std::string generic =
          "<title>gnuplot_plot_" + std::to_string(i + 1) + static_cast<char>('a' + panel) + "</title>";
      const size_t at = svg.find(generic);
      if (at != std::string::npos)
        svg.replace(at, generic.size(), "<title>" + escapedForXml(names[panel][i]) + "</title>");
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

void speedupPanel(SweepChart& script, const SweepResult& result) {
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
  script.valueAxis(low, high, 1.25);  // fitted to the data, 1x always inside
  std::vector<std::string> plots;
  int label = 2;
  int drawn = 0;
  for (auto& entry : series) {
    std::vector<const Speedup*>& points = entry.second;
    std::sort(points.begin(), points.end(),
              [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    std::vector<std::vector<double>> rows, transfers;
    bool transfers_show = false;
    const double shift = sideBySide(drawn++, series.size());
    for (const Speedup* point : points) {
      const double decided = claimOf(*point) != Claim::undecided;
      const double x = point->megapixels * shift;
      rows.push_back({x, point->value, hasBar(*point) ? barOf(*point).low : point->value,
                      hasBar(*point) ? barOf(*point).high : point->value, decided});
      if (point->has_transfers) {
        transfers.push_back({x, point->with_transfers, point->with_transfers, point->with_transfers, decided});
        transfers_show = transfers_show || std::fabs(std::log(point->with_transfers / point->value)) > 0.03;
      }
    }
    const std::string operation = entry.first.first;
    const std::string name =
        operation + (result.context.devices.size() > 1 ? " on " + deviceName(result, entry.first.second) : "");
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

void throughputPanel(SweepChart& script, const SweepResult& result) {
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
      rows.push_back({cell->megapixels * shift, per_second, slow, fast, 1.0});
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

// The SVG's title and series named, for readers of the file and its tooltips.
struct SvgNames {
  std::vector<std::vector<std::string>> series;
  std::string title;
};

std::string namedSvg(std::string svg, const void* names) {
  const SvgNames& given = *static_cast<const SvgNames*>(names);
  return withSeriesNames(std::move(svg), given.series, given.title);
}

void drawPanels(SweepChart& chart, const SweepResult& result) {
  // A scan is drawn across its parameters instead: a map and a line chart an operation scanned.
  const std::vector<ScanGrid> grids = scanGrids(result);
  if (!grids.empty()) {
    chart.text() << "set multiplot layout " << grids.size() << ",2 title " << quoted(title(result)) << "\n";
    drawScanPanels(chart.gnuplot(), grids);
    chart.text() << "unset multiplot\n";
    return;
  }
  chart.text() << "set multiplot layout 1,2 title " << quoted(title(result)) << "\n";
  speedupPanel(chart, result);
  throughputPanel(chart, result);
  chart.text() << "unset multiplot\n";
}

}  // namespace

std::string chartScript(const SweepResult& result, const std::string& path,
                        std::vector<std::vector<std::string>>* series_names) {
  SweepChart chart(path);
  drawPanels(chart, result);
  if (series_names != nullptr) *series_names = chart.names();
  return chart.text().str();
}

std::string drawChart(const SweepResult& result, const std::string& path) {
  if (!isChartFile(path)) return "cannot draw " + path + ": a chart is .svg or .png, and its name says which";
  SweepChart chart(path);
  drawPanels(chart, result);
  const SvgNames names{chart.names(), title(result)};
  return drawWithGnuplot(chart.script(), path, namedSvg, &names);
}

}  // namespace sweep
}  // namespace filterbench
