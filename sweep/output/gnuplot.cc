// Charts drawn by gnuplot, run directly.
#include "sweep/output/gnuplot.h"

#include <cmath>
#include <cstdio>

#include "process/child_process.h"
#include "sweep/output/output_file.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Builds gnuplot scripts as text, runs them in a child process and stores the picture that comes
// back on its standard output. A GnuplotScript opens with terminal settings picked by the path's
// ending; callers then append commands through text() and data blocks through data(), each block
// ahead of the plot command that names it. drawWithGnuplot feeds the finished script to the child
// and writes the file only after a clean exit with some output. Failures travel back as message
// text, and an empty string means success.
bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Tries each step in every decade the range touches and keeps the values inside it. For 0.5 to 4
// with steps 1, 2 and 5, the decades -1 to 1 yield 0.5, 1 and 2. Fewer than three hits return an
// empty string, which oneTwoFiveTicks takes as a cue for finer steps.
std::string logTicks(double low, double high, const std::vector<double>& steps) {
  // A range a log axis cannot have, or one too wide to label, is left to gnuplot's own ticks.
  if (!(low > 0) || !(high >= low) || !std::isfinite(high) || std::log10(high / low) > 30) return "";
  std::ostringstream ticks;
  ticks << "(";
  int count = 0;
  for (int decade = static_cast<int>(std::floor(std::log10(low)));
       decade <= static_cast<int>(std::ceil(std::log10(high))); ++decade) {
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

const char* const install_gnuplot = "Install it with: sudo apt-get install gnuplot-nox";

}  // namespace

bool isChartFile(const std::string& path) { return endsWith(path, ".svg") || endsWith(path, ".png"); }

std::string whyChartCannotBeDrawn(const std::string& path) {
  const ChildOutcome gnuplot = runProgram("gnuplot", {"--version"});
  if (!gnuplot.started || gnuplot.exit_code != 0) {
    return "cannot draw " + path + ": gnuplot cannot be run (" +
           (gnuplot.started ? "status " + std::to_string(gnuplot.exit_code) : gnuplot.start_error) + "). " +
           install_gnuplot + ".";
  }
  return "";
}

std::string gnuplotText(const std::string& text) {
  std::string literal = "'";
  // Shortening comes before the quotes are doubled, so it can neither split a doubled quote nor
  // cut off the closing one.
  for (char c : visible(text, 160)) {
    if (c == '\'')
      literal += "''";
    else if (c != '\n' && c != '\r')
      literal += c;
  }
  return literal + "'";
}

// From 2.2 to 4.8 the coarse steps hit nothing, so the finer list is tried and gives 2.5, 3 and 4.
std::string oneTwoFiveTicks(double low, double high) {
  const std::string coarse = logTicks(low, high, {1, 2, 5});
  return coarse.empty() ? logTicks(low, high, {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9}) : coarse;
}

GnuplotScript::GnuplotScript(const std::string& path, int width, int height) : svg_(endsWith(path, ".svg")) {
  if (svg_) {
    out_ << "set terminal svg size " << width << "," << height
         << " dynamic font 'sans,15' noenhanced background rgb 'white'\n";
  } else {
    out_ << "set terminal pngcairo size " << width << "," << height
         << " font 'sans,12' noenhanced background rgb 'white'\n";
  }
  // The separator matches the single space that data() puts between the values of a row.
  out_ << "set datafile separator ' '\nset datafile missing 'nan'\n";
}

// The counter runs through the whole script, so each block gets its own name: $series0, $series1
// and so on. Numbers are written with the stream's current precision, six significant digits by
// default.
std::string GnuplotScript::data(const std::vector<std::vector<double>>& rows) {
  const std::string name = "$series" + std::to_string(blocks_++);
  out_ << name << " << EOD\n";
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) out_ << (i ? " " : "") << row[i];
    out_ << "\n";
  }
  out_ << "EOD\n";
  return name;
}

std::string drawWithGnuplot(const GnuplotScript& script, const std::string& path,
                            std::string (*finish)(std::string svg, const void* context), const void* context) {
  if (!isChartFile(path)) return "cannot draw " + path + ": a chart is .svg or .png, and its name says which";
  ChildSettings settings;
  // The cast is needed because text() has no const form; the script is only read here.
  settings.input = const_cast<GnuplotScript&>(script).text().str();
  const ChildOutcome gnuplot = runProgram("gnuplot", {}, settings);
  if (!gnuplot.started) {
    return "cannot draw " + path + ": gnuplot cannot be run (" + gnuplot.start_error + "). " + install_gnuplot;
  }
  if (gnuplot.exit_code != 0 || gnuplot.output.empty()) {
    return "cannot draw " + path + ": gnuplot failed (status " + std::to_string(gnuplot.exit_code) +
           "): " + visible(gnuplot.error_output, 400);
  }
  // Only SVG is text that finish can edit; PNG bytes are written as they came.
  const std::string picture = script.svg() && finish != nullptr ? finish(gnuplot.output, context) : gnuplot.output;
  const std::string why = writeWhole(path, picture);
  return why.empty() ? "" : "cannot write " + path + ": " + why;
}

// Quotes stay as they are, so the result belongs between tags and not in an attribute value.
std::string escapedForXml(const std::string& text) {
  std::string escaped;
  for (char c : visible(text, 200)) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return escaped;
}

}  // namespace sweep
}  // namespace filterbench
