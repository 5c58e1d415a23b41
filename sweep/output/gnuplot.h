// Charts drawn by gnuplot: a script built up in text, run directly (never through a shell),
// its script fed on standard input and its picture read from its standard output, so that no
// file name or text from a result file reaches a command.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace filterbench {
namespace sweep {

// Whether `path` names a chart this program draws: .svg or .png.
bool isChartFile(const std::string& path);

// Why a chart could not be drawn into `path` (gnuplot missing), or "": checked before a long sweep.
std::string whyChartCannotBeDrawn(const std::string& path);

// A gnuplot string literal of text from anywhere: shortened, its control characters made
// visible, quotes doubled.
std::string gnuplotText(const std::string& text);

// Ticks at 1, 2 and 5 of every decade between `low` and `high` on a logarithmic axis, labelled,
// finer where the range is too short to hold three; "" where even those are too few.
std::string oneTwoFiveTicks(double low, double high);

// A gnuplot script for a chart of `path`'s format, with data blocks inline.
class GnuplotScript {
 public:
  // `width` and `height` in pixels; text readable at that size.
  GnuplotScript(const std::string& path, int width, int height);

  // A series of points as a data block; returns its name.
  std::string data(const std::vector<std::vector<double>>& rows);
  std::ostringstream& text() { return out_; }
  bool svg() const { return svg_; }

 private:
  std::ostringstream out_;
  int blocks_ = 0;
  bool svg_ = false;
};

// Runs gnuplot on the script and writes its picture whole into `path`; an SVG's content passes
// through `finish` first. "" or a message that says what went wrong and what to do.
std::string drawWithGnuplot(const GnuplotScript& script, const std::string& path,
                            std::string (*finish)(std::string svg, const void* context) = nullptr,
                            const void* context = nullptr);

// Text for an SVG's elements, its control characters made visible.
std::string escapedForXml(const std::string& text);

}  // namespace sweep
}  // namespace filterbench
