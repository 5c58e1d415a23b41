// Charts of a sweep, drawn by gnuplot: the speed-up and the throughput against picture size.
// gnuplot is run directly, its script fed on standard input and its picture read from its
// standard output, so that no file name or text from a result file reaches a command.
#include "sweep/output/chart.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "process/child_process.h"
#include "sweep/output/output_file.h"
#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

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

std::string deviceName(const SweepResult& result, const std::string& label) {
  for (const Device& device : result.context.devices) {
    if (device.label == label) return device.name + (device.kind == "GPU" ? "" : " (" + device.kind + ", not a GPU)");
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
    const double a = std::log(points[i - 1]->speedup), b = std::log(points[i]->speedup);
    if ((a < 0) == (b < 0) || a == b) continue;
    const double fraction = -a / (b - a);
    const double x = std::log(points[i - 1]->megapixels) +
                     fraction * (std::log(points[i]->megapixels) - std::log(points[i - 1]->megapixels));
    return {true, std::exp(x)};
  }
  return {};
}

class Script {
 public:
  explicit Script(const std::string& path) {
    if (endsWith(path, ".png")) {
      out_ << "set terminal pngcairo size 1400,560 font 'sans,10' noenhanced\n";
    } else {
      out_ << "set terminal svg size 1400,560 dynamic font 'sans,10' noenhanced\n";
    }
    out_ << "set datafile separator ' '\nset logscale x 10\nset logscale y 10\nset grid\nset key top left\n"
            "set xlabel 'picture size (megapixels)'\n";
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

  std::ostringstream& text() { return out_; }

 private:
  std::ostringstream out_;
  int blocks_ = 0;
};

void speedupPanel(Script& script, const SweepResult& result) {
  std::map<std::pair<std::string, std::string>, std::vector<const Speedup*>> series;
  for (const Speedup& speedup : result.speedups) series[{speedup.operation, speedup.device}].push_back(&speedup);
  std::ostringstream& out = script.text();
  out << "set title 'Speed-up of the device over the processor (processor time / device time)'\n"
         "set ylabel 'speed-up (x)'\n";
  // The break-even line, labelled, and the crossings.
  out << "set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb 'black' dt 2 front\n"
         "set label 1 'break-even 1x' at graph 0.01, first 1.08 front\n";
  // The range always holds the break-even line.
  double low = 1, high = 1;
  for (const Speedup& speedup : result.speedups) {
    low = std::min({low, speedup.has_ci ? speedup.ci.low : speedup.speedup, speedup.speedup});
    high = std::max({high, speedup.has_ci ? speedup.ci.high : speedup.speedup, speedup.speedup});
  }
  out << "set yrange [" << low / 2 << ":" << high * 2 << "]\nset key bottom right\n";
  std::vector<std::string> plots;
  int label = 2, colour = 1;
  for (auto& entry : series) {
    std::vector<const Speedup*>& points = entry.second;
    std::sort(points.begin(), points.end(), [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    std::vector<std::vector<double>> rows;
    for (const Speedup* point : points) {
      rows.push_back({point->megapixels, point->speedup, point->has_ci ? point->ci.low : point->speedup,
                      point->has_ci ? point->ci.high : point->speedup,
                      point->has_transfers ? point->with_transfers : NAN});
    }
    const std::string block = script.data(rows);
    const std::string name = entry.first.first + (series.size() > 2 ? " on " + deviceName(result, entry.first.second) : "");
    plots.push_back(block + " using 1:2:3:4 with yerrorlines lw 2 lc " + std::to_string(colour) + " pt 7 title " +
                    quoted(name + " (95% interval)"));
    plots.push_back(block + " using 1:5 with lines lw 1.5 dt 2 lc " + std::to_string(colour) + " title " +
                    quoted(name + ", with upload and download"));
    const Crossing crossing = findCrossing(points);
    if (crossing.found) {
      out << "set label " << label++ << " " << quoted("crosses 1x at " + fixed(crossing.megapixels, 2) + " MP")
          << " at first " << crossing.megapixels << ", first 1 point pt 9 ps 2 lc " << colour << " offset 1,-1 front\n";
    }
    ++colour;
  }
  out << "plot " << (plots.empty() ? "1/0 notitle" : "") ;
  for (size_t i = 0; i < plots.size(); ++i) out << (i ? ", \\\n     " : "") << plots[i];
  out << "\nunset arrow\nunset label\nset autoscale y\nset key top left\n";
}

void throughputPanel(Script& script, const SweepResult& result) {
  std::map<std::pair<std::string, std::string>, std::vector<const Cell*>> series;
  for (const Cell& cell : result.cells) {
    if (!isTransfer(cell.operation)) series[{cell.device.empty() ? "cpu" : cell.device, cell.operation}].push_back(&cell);
  }
  std::ostringstream& out = script.text();
  out << "set title 'Throughput'\nset ylabel 'megapixels per second'\nset key below\n";
  std::vector<std::string> plots;
  for (auto& entry : series) {
    std::vector<const Cell*>& cells = entry.second;
    std::sort(cells.begin(), cells.end(), [](const Cell* a, const Cell* b) { return a->megapixels < b->megapixels; });
    std::vector<std::vector<double>> rows;
    for (const Cell* cell : cells) rows.push_back({cell->megapixels, cell->megapixelsPerSecond()});
    const std::string unit = entry.first.first == "cpu" ? "processor" : deviceName(result, entry.first.first);
    plots.push_back(script.data(rows) + " using 1:2 with linespoints lw 2 pt 7 title " +
                    quoted(entry.first.second + " on " + unit));
  }
  out << "plot " << (plots.empty() ? "1/0 notitle" : "");
  for (size_t i = 0; i < plots.size(); ++i) out << (i ? ", \\\n     " : "") << plots[i];
  out << "\n";
}

}  // namespace

std::string chartScript(const SweepResult& result, const std::string& path) {
  Script script(path);
  script.text() << "set multiplot layout 1,2 title " << quoted(title(result)) << "\n";
  speedupPanel(script, result);
  throughputPanel(script, result);
  script.text() << "unset multiplot\n";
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
  const ChildOutcome gnuplot = runProgram("gnuplot", {}, chartScript(result, path));
  if (!gnuplot.started) {
    return "cannot draw " + path + ": gnuplot cannot be run (" + gnuplot.start_error +
           "). Install it with: sudo apt-get install gnuplot-nox";
  }
  if (gnuplot.exit_code != 0 || gnuplot.output.empty()) {
    return "cannot draw " + path + ": gnuplot failed (status " + std::to_string(gnuplot.exit_code) + "): " +
           gnuplot.error_output;
  }
  const std::string why = writeWhole(path, gnuplot.output);
  return why.empty() ? "" : "cannot write " + path + ": " + why;
}

}  // namespace sweep
}  // namespace filterbench
