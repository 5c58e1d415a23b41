// A scan's maps for the HTML page. Colour runs from vermillion (the device slower) through white
// (as fast) to blue (the device faster), on a logarithmic scale, which colour-blind readers tell
// apart too; the figure is written in every square, so that colour is never the only cue.
#include "sweep/output/scan_map_html.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "sweep/output/html.h"
#include "sweep/output/report_summary.h"
#include "sweep/output/scan_grid.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

using html::escaped;
using html::number;

// 16 times faster or slower takes the full colour.
std::string colourOf(double speedup) {
  // The logarithm to base 16: 4x gives 0.5, 1x gives 0 and 1/16x gives -1. Clamping holds anything
  // beyond 16x at full colour and keeps the channels below within 0 to 255.
  const double t = std::clamp(std::log(speedup) / std::log(16.0), -1.0, 1.0);
  const int far_red = 0xD5, far_green = t > 0 ? 0x72 : 0x5E, far_blue = t > 0 ? 0xB2 : 0x00;
  const int red = t > 0 ? 0x00 : far_red;
  const double amount = std::fabs(t);
  // Moves a channel from white (255) towards its full colour by the given share. At 1x all three
  // stay at 255, at 4x the result is #80B9D9, and at 16x it is #0072B2.
  auto mix = [amount](int towards) { return static_cast<int>(std::lround(255 + (towards - 255) * amount)); };
  // Room for "#", six hexadecimal digits and the terminating zero. Each channel fits two digits
  // because the amount never exceeds 1.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", mix(red), mix(far_green), mix(far_blue));
  return text;
}

// True above about 4.6x and below about 1/4.6x, where the fill is strong enough to need white
// text. At 4x the share is 0.5, so the figure is still dark.
bool darkOn(double speedup) { return std::fabs(std::log(speedup) / std::log(16.0)) > 0.55; }

// One square of a map: its colour, its figure, struck through where undecided; grey where the
// sweep has no speed-up there.
void drawSquare(std::ostringstream& squares, double x, double y, double w, double h, const Speedup* at,
                const std::string& said) {
  // Has to return before claimOf and the figure, which both read through the pointer. The words in
  // said are not used here.
  if (at == nullptr) {
    squares << "<rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\"" << w << "\" height=\"" << h
            << "\" fill=\"#eee\" stroke=\"#fff\"><title>not measured</title></rect>";
    return;
  }
  const Claim claim = claimOf(*at);
  squares << "<rect x=\"" << number(x) << "\" y=\"" << number(y) << "\" width=\"" << w << "\" height=\"" << h
          << "\" fill=\"" << colourOf(at->value) << "\" stroke=\"#fff\"><title>" << escaped(said) << "</title></rect>";
  if (claim == Claim::undecided) {
    // Undecided squares are struck through: their interval holds 1, or they have none.
    squares << "<line x1=\"" << number(x + 3) << "\" y1=\"" << number(y + h - 3) << "\" x2=\"" << number(x + w - 3)
            << "\" y2=\"" << number(y + 3) << "\" stroke=\"#777\" stroke-dasharray=\"3 3\"/>";
  }
  // Written after the rectangle and the strike line, because SVG paints in document order and the
  // figure has to end up on top. The 4 added to the middle lowers the baseline so that the digits
  // look centred.
  squares << "<text x=\"" << number(x + w / 2) << "\" y=\"" << number(y + h / 2 + 4)
          << "\" text-anchor=\"middle\" fill=\"" << (darkOn(at->value) ? "#fff" : "#222") << "\""
          << (claim == Claim::undecided ? " font-style=\"italic\"" : "") << ">"
          << shortNumber(std::round(at->value * 100) / 100) << "x</text>";
}

// Shared by the captions of both kinds of map, so it has to match the scale in colourOf and the
// marks in drawSquare.
const char* const map_legend =
    "Blue: the device is faster, vermillion: slower, white: as fast (full colour at 16x). Struck through and in "
    "italics: undecided, the 95% interval holds 1 or there is none.";

// What the columns are: an axis's title where one varies, else the operation's settings.
std::string columnsTitle(const ScanGrid& grid) {
  if (grid.varying.size() == 1) return grid.varying.front()->title;
  return grid.operation + " settings";
}

// Draws one grid as a figure, with pictures as rows and parameter sets as columns. The squares and
// lines go into streams of their own, since the opening SVG tag takes the description, which is
// complete only after every cell has been visited.
std::string mapOf(const ScanGrid& grid, size_t index) {
  // The margins hold the row labels on the left, the title and the processor's label above, and
  // the column names with their title below. Five columns need 96 + 320 + 16 = 432, which the
  // minimum raises to 560; six with the processor's label need 96 + 384 + 180 = 660.
  const double cell_w = 64, cell_h = 30, left = 96, top = 40, bottom = 58;
  // Room for the title, and right of the squares for the processor's change of method.
  const double width = std::max(
      left + cell_w * static_cast<double>(grid.columns.size()) + (grid.processor_dft_from > 0 ? 180 : 16), 560.0);
  const double height = top + cell_h * static_cast<double>(grid.rows.size()) + bottom;
  const std::string columns = columnsTitle(grid);
  std::string description = "Speed-up of " + grid.device + " over the processor in " + grid.operation +
                            ", by picture size (rows) and " + columns + " (columns).";
  std::ostringstream squares;
  const double rows = static_cast<double>(grid.rows.size());
  for (size_t r = 0; r < grid.rows.size(); ++r) {
    // SVG's y grows downwards, so the row index is turned round: of four rows, row 0 starts at y =
    // 130 and row 3 at y = 40.
    const double y = top + cell_h * (rows - 1 - static_cast<double>(r));  // the largest picture on top
    squares << "<text x=\"" << left - 6 << "\" y=\"" << number(y + cell_h / 2 + 4) << "\" text-anchor=\"end\">"
            << escaped(grid.rows[r]) << "</text>";
    for (size_t c = 0; c < grid.columns.size(); ++c) {
      const double x = left + cell_w * static_cast<double>(c);
      const Speedup* at = grid.at[r][c];
      // The same words serve as the square's tooltip and as a sentence of the description, so the
      // figures can also be read without seeing the map.
      const std::string said = at == nullptr ? ""
                                             : grid.column_names[c] + " at " + at->size + ": " + number(at->value, 3) +
                                                   "x, " + claimText(*at);
      if (at != nullptr) description += " " + said + ".";
      drawSquare(squares, x, y, cell_w, cell_h, at, said);
    }
  }
  std::ostringstream lines;
  for (size_t c = 0; c < grid.columns.size(); ++c) {
    const double x = left + cell_w * static_cast<double>(c);
    lines << "<text x=\"" << number(x + cell_w / 2) << "\" y=\"" << number(top + cell_h * rows + 16)
          << "\" text-anchor=\"middle\">" << escaped(grid.column_names[c]) << "</text>";
    // A column with no winning row gets its name but no line. Otherwise the line lies on the lower
    // edge of that row: with four rows and row 2, y is 40 + 30 * 2 = 100, and the row's squares
    // span 70 to 100.
    const int from = grid.break_even_row[c];
    if (from < 0) continue;
    // The break-even: below this line the processor is faster or undecided, above it the device wins.
    const double y = top + cell_h * (rows - static_cast<double>(from));
    lines << "<line x1=\"" << number(x) << "\" x2=\"" << number(x + cell_w) << "\" y1=\"" << number(y) << "\" y2=\""
          << number(y) << "\" stroke=\"#000\" stroke-width=\"3\"/>";
  }
  // The dashed line stands on the left edge of the first DFT column and starts 6 above the
  // squares. Its label sits at y = 30, between the title at 16 and the squares at 40.
  if (grid.processor_dft_from > 0) {
    const double x = left + cell_w * grid.processor_dft_from;
    lines << "<line x1=\"" << number(x) << "\" x2=\"" << number(x) << "\" y1=\"" << top - 6 << "\" y2=\""
          << number(top + cell_h * rows) << "\" stroke=\"#333\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/><text x=\""
          << number(x + 4) << "\" y=\"" << top - 10 << "\">processor: DFT from here</text>";
    description += " From kernel " + grid.column_names[static_cast<size_t>(grid.processor_dft_from)] +
                   " on, OpenCV's processor filter2D uses the DFT instead of the direct sum.";
  }
  lines << "<text x=\"" << number(left + cell_w * static_cast<double>(grid.columns.size()) / 2) << "\" y=\""
        << number(height - 12) << "\" text-anchor=\"middle\">" << escaped(columns) << "</text>";
  std::ostringstream svg;
  // The grid's index makes the first argument different for every map on the page. The lines
  // follow the squares so that the break-even and the dashed line are painted over them.
  svg << html::svgOpen("scan" + std::to_string(index), width, height,
                       grid.operation + " on " + grid.device + ": speed-up by picture size and " + columns, description)
      << "<text x=\"" << left << "\" y=\"16\">" << escaped(grid.operation + " on " + visible(grid.device, 20))
      << ": the processor's time over the device's</text>" << squares.str() << lines.str() << "</svg>";
  return "<figure>" + svg.str() + "<figcaption>" + std::string(map_legend) +
         " The thick line under a column is its break-even: from there up the device wins at every larger "
         "picture.</figcaption></figure>\n";
}

// Where two axes or more vary, the largest picture's speed-ups over the first two of them (rows
// and columns), a map for each set of values of the others.
std::string twoAxisMaps(const ScanGrid& grid, size_t index) {
  // Besides skipping grids with nothing to cross, this guards the code below: varying[1] has to
  // exist, and with no rows the index of the largest picture would wrap around.
  if (grid.varying.size() < 2 || grid.rows.empty()) return "";
  const ParameterAxis& down = *grid.varying[0];
  const ParameterAxis& across = *grid.varying[1];
  // Collects an axis's distinct values in the order the columns first show them, without sorting,
  // so the map follows the sweep's own order.
  auto valuesOf = [&grid](const ParameterAxis& axis) {
    std::vector<int> values;
    for (const OperationParameters& set : grid.columns) {
      if (std::find(values.begin(), values.end(), axis.valueOf(set)) == values.end())
        values.push_back(axis.valueOf(set));
    }
    return values;
  };
  const std::vector<int> rows = valuesOf(down), columns = valuesOf(across);
  // The other axes' values, a map each: the columns that agree with the first of each.
  std::vector<OperationParameters> others;
  // Setting both mapped axes to their defaults makes sets that differ only in them equal, so each
  // remaining set stands for one map. Three values by two on these axes alone collapse to one map;
  // a third axis with two values, fully crossed, gives two.
  for (const OperationParameters& set : grid.columns) {
    OperationParameters rest = set;
    down.set(rest, down.default_value);
    across.set(rest, across.default_value);
    if (std::find(others.begin(), others.end(), rest) == others.end()) others.push_back(rest);
  }
  // addRows sorts the pictures by rising megapixels, so the last row is the largest.
  const size_t largest = grid.rows.size() - 1;
  std::string maps;
  for (size_t o = 0; o < others.size(); ++o) {
    const double cell_w = 72, cell_h = 30, left = 110, top = 40, bottom = 40;
    const double width = std::max(left + cell_w * static_cast<double>(columns.size()) + 16, 400.0);
    const double height = top + cell_h * static_cast<double>(rows.size()) + bottom;
    // These words enter the title only where more than two axes vary. With just two there is a
    // single map and nothing to tell apart.
    const std::string rest = parameterWords(grid.operation, others[o]);
    const std::string title = grid.operation + " on " + visible(grid.device, 20) + " at " + grid.rows[largest] + ": " +
                              down.title + " (rows) by " + across.title + " (columns)" +
                              (grid.varying.size() > 2 && !rest.empty() ? ", " + rest : "");
    std::string description = "Speed-up of the device over the processor, " + title + ".";
    std::ostringstream squares;
    for (size_t r = 0; r < rows.size(); ++r) {
      // Here the first value is at the top, unlike in mapOf, as the rows are parameter values and
      // not picture sizes.
      const double y = top + cell_h * static_cast<double>(r);
      squares << "<text x=\"" << left - 6 << "\" y=\"" << number(y + cell_h / 2 + 4) << "\" text-anchor=\"end\">"
              << escaped(down.text(rows[r])) << "</text>";
      for (size_t c = 0; c < columns.size(); ++c) {
        // Puts the row's and the column's values back into the reduced set, which restores the
        // full parameter set that a column of the grid would hold.
        OperationParameters wanted = others[o];
        down.set(wanted, rows[r]);
        across.set(wanted, columns[c]);
        const Speedup* at = nullptr;
        for (size_t k = 0; k < grid.columns.size(); ++k) {
          // The whole set has to match. A combination that the sweep did not include matches no
          // column, so the pointer stays null and the square is drawn grey.
          if (grid.columns[k] == wanted) at = grid.at[largest][k];
        }
        const std::string said = at == nullptr ? ""
                                               : down.text(rows[r]) + ", " + across.text(columns[c]) + ": " +
                                                     number(at->value, 3) + "x, " + claimText(*at);
        if (at != nullptr) description += " " + said + ".";
        drawSquare(squares, left + cell_w * static_cast<double>(c), y, cell_w, cell_h, at, said);
      }
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      squares << "<text x=\"" << number(left + cell_w * (static_cast<double>(c) + 0.5)) << "\" y=\""
              << number(top + cell_h * static_cast<double>(rows.size()) + 16) << "\" text-anchor=\"middle\">"
              << escaped(across.text(columns[c])) << "</text>";
    }
    std::ostringstream svg;
    // Both the grid's index and the map's go into the first argument, as one grid can give several
    // maps: "axes0-0", "axes0-1".
    svg << html::svgOpen("axes" + std::to_string(index) + "-" + std::to_string(o), width, height, title, description)
        << "<text x=\"" << 8 << "\" y=\"16\">" << escaped(title) << "</text>" << squares.str() << "</svg>";
    maps += "<figure>" + svg.str() + "<figcaption>" + map_legend + "</figcaption></figure>\n";
  }
  return maps;
}

}  // namespace

// Puts each grid's map by picture size directly before its maps by two axes. The result is empty
// when no operation and device gave a grid.
std::string scanMapsHtml(const SweepResult& result) {
  std::string maps;
  const std::vector<ScanGrid> grids = scanGrids(result);
  for (size_t i = 0; i < grids.size(); ++i) maps += mapOf(grids[i], i) + twoAxisMaps(grids[i], i);
  return maps;
}

}  // namespace sweep
}  // namespace filterbench
