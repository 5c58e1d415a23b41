// A scan's panels in the gnuplot chart. The map's colour runs from vermillion (the device slower)
// through white to blue (faster) on a logarithmic scale, full at 16x, and every square carries
// its figure, so that colour is never the only cue.
#include "sweep/output/scan_chart.h"

#include <cmath>
#include <sstream>

namespace filterbench {
namespace sweep {
namespace {

// The inner quotes belong to gnuplot's colour syntax. linesPanel picks an entry with the row index
// modulo 7, so the number of entries and that 7 have to change together.
const char* const line_colours[] = {"'#0072B2'", "'#D55E00'", "'#009E73'", "'#CC79A7'",
                                    "'#E69F00'", "'#56B4E9'", "'#000000'"};
// About 1.204. mapPanel stores each speed-up as its log10, so the colour range and its tics are in
// the same unit: 4x lies at exactly half of this value and 1/16x at its negative.
const double full_colour = std::log10(16.0);

// Builds gnuplot's explicit tic list, pairing each name with its column index: names "3" and "5"
// are placed at 0 and 1. Both panels use the column index as x, so the tics line up with the
// squares and with the points.
std::string columnTics(const ScanGrid& grid) {
  std::string tics = "(";
  for (size_t c = 0; c < grid.column_names.size(); ++c) {
    tics += (c ? ", " : "") + gnuplotText(grid.column_names[c]) + " " + std::to_string(c);
  }
  return tics + ")";
}

std::string axisName(const ScanGrid& grid) {
  return grid.operation == "filter2d" ? "kernel size (k x k)" : "Canny aperture and gradient";
}

// Where OpenCV's processor filter2D changes method, drawn as a dashed line between two columns.
void markProcessorMethod(std::ostringstream& out, const ScanGrid& grid) {
  // scanGrids leaves -1 where there is no change to show. Otherwise the line falls half a column
  // left of the first DFT column: for column 5 it stands at x = 4.5, the border between columns 4
  // and 5.
  if (grid.processor_dft_from <= 0) return;
  out << "set arrow from " << grid.processor_dft_from - 0.5 << ", graph 0 to " << grid.processor_dft_from - 0.5
      << ", graph 1 nohead dt 2 lw 2 lc rgb '#333333' front\n"
      << "set label 'processor: DFT from here' at " << grid.processor_dft_from - 0.45 << ", graph 0.96 left front\n";
}

// Writes one complete plot: the squares, their figures, crosses on the undecided ones and a
// break-even line per column. Column and row indices are the coordinates, so a square covers half
// a unit each way around its centre and the axes run from -0.5 to the count less 0.5.
void mapPanel(GnuplotScript& script, const ScanGrid& grid) {
  std::vector<std::vector<double>> squares, undecided;
  for (size_t r = 0; r < grid.rows.size(); ++r) {
    for (size_t c = 0; c < grid.columns.size(); ++c) {
      const Speedup* at = grid.at[r][c];
      // A combination without a speed-up adds no data point, so its place in the map stays blank.
      if (at == nullptr) continue;
      squares.push_back({static_cast<double>(c), static_cast<double>(r), std::log10(at->value)});
      if (claimOf(*at) == Claim::undecided) undecided.push_back({static_cast<double>(c), static_cast<double>(r)});
    }
  }
  const std::string block = script.data(squares);
  const std::string unsure = undecided.empty() ? "" : script.data(undecided);
  std::ostringstream& out = script.text();
  // Settings persist from one gnuplot panel to the next. linesPanel leaves its horizontal grid on,
  // and without this reset it would carry over into the next grid's map.
  out << "unset logscale\nunset grid\nunset x2tics\nset colorbox\nset key below\n"
      << "set title "
      << gnuplotText(grid.operation + " on " + grid.device + ": speed-up by picture size and " + axisName(grid)) << "\n"
      << "set xlabel " << gnuplotText(axisName(grid)) << "\nset ylabel 'picture size'\n"
      << "set xrange [-0.5:" << grid.columns.size() - 0.5 << "]\nset yrange [-0.5:" << grid.rows.size() - 0.5 << "]\n"
      << "set xtics " << columnTics(grid) << "\nset ytics (";
  for (size_t r = 0; r < grid.rows.size(); ++r) out << (r ? ", " : "") << gnuplotText(grid.rows[r]) << " " << r;
  out << ")\nset cbrange [" << -full_colour << ":" << full_colour << "]\n"
      << "set palette defined (-1 '#D55E00', 0 '#FFFFFF', 1 '#0072B2')\n"
      << "set cbtics ('1/16x' " << -full_colour << ", '1/4x' " << -full_colour / 2 << ", '1x' 0, '4x' "
      << full_colour / 2 << ", '16x' " << full_colour << ")\nset cblabel 'speed-up (blue: the device is faster)'\n";
  // Explicit tags from 10 up keep these arrows clear of the untagged one in markProcessorMethod,
  // which gnuplot numbers with the lowest free tag.
  int arrow = 10;
  for (size_t c = 0; c < grid.columns.size(); ++c) {
    const int from = grid.break_even_row[c];
    if (from < 0) continue;
    // The line runs along the lower edge of the first winning row: for row 2 it is drawn at y =
    // 1.5, between rows 1 and 2.
    out << "set arrow " << arrow++ << " from " << c - 0.5 << "," << from - 0.5 << " to " << c + 0.5 << "," << from - 0.5
        << " nohead lw 4 lc rgb 'black' front\n";
  }
  markProcessorMethod(out, grid);
  // The two 0.5s are the half width and half height of a square, and the third data column picks
  // its colour. The labels undo the logarithm, so a speed-up of 3.14 reads "3.1x".
  out << "plot " << block
      << " using 1:2:(0.5):(0.5):3 with boxxyerror fs solid 1.0 noborder fc palette notitle, \\\n     " << block
      << " using 1:2:(sprintf('%.2gx', 10**$3)) with labels notitle";
  if (!unsure.empty())
    out << ", \\\n     " << unsure
        << " using 1:2 with points pt 2 ps 3 lc rgb '#555555' title 'undecided: its interval holds 1, or it has none'";
  // 1/0 is undefined to gnuplot, so this draws nothing and only adds a key entry for the
  // break-even arrows, which have none themselves. The unsets keep the arrows and the label out of
  // the next panel.
  out << ", \\\n     1/0 with lines lw 4 lc rgb 'black' title 'break-even: the device wins above the line'\n"
      << "unset arrow\nunset label\nunset colorbox\n";
}

void linesPanel(GnuplotScript& script, const ScanGrid& grid) {
  std::vector<std::string> plots;
  // Starting both at 1 keeps the line of equal speed inside the y range even when every speed-up
  // lies on one side of it. Speed-ups from 2 to 8 give a range of 0.625 to 12.8 after the margin
  // of 1.6.
  double low = 1, high = 1;
  for (size_t r = 0; r < grid.rows.size(); ++r) {
    std::vector<std::vector<double>> points;
    for (size_t c = 0; c < grid.columns.size(); ++c) {
      const Speedup* at = grid.at[r][c];
      if (at == nullptr) continue;
      // Without an interval, or with one from only two rounds, both ends are set to the value
      // itself, which gives an error bar of no length.
      const bool bar = at->has_ci && !at->from_two_rounds;
      points.push_back(
          {static_cast<double>(c), at->value, bar ? at->ci.low : at->value, bar ? at->ci.high : at->value});
      low = std::min({low, at->value, points.back()[2]});
      high = std::max({high, at->value, points.back()[3]});
    }
    if (points.empty()) continue;
    // The colour follows the row and not the number of lines drawn, so a skipped empty row does
    // not shift the colours of the others. The eighth row takes the first colour again.
    const std::string colour = line_colours[r % 7];
    plots.push_back(script.data(points) + " using 1:2:3:4 with yerrorlines lw 2 pt 7 lc rgb " + colour + " title " +
                    gnuplotText(grid.rows[r]));
  }
  std::ostringstream& out = script.text();
  out << "set title "
      << gnuplotText(grid.operation + " on " + grid.device + ": speed-up against " + axisName(grid) +
                     ", a line a picture size")
      << "\nset logscale y 10\nset grid ytics\nset xlabel " << gnuplotText(axisName(grid))
      << "\nset ylabel 'speed-up (x), above 1 the device is faster'\nset xrange [-0.5:" << grid.columns.size() - 0.5
      << "]\nset yrange [" << low / 1.6 << ":" << high * 1.6 << "]\nset ytics "
      << oneTwoFiveTicks(low / 1.6, high * 1.6) << "\nset xtics " << columnTics(grid)
      << "\nset arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 dt 3 lc rgb 'black' front\n";
  markProcessorMethod(out, grid);
  out << "plot ";
  for (size_t i = 0; i < plots.size(); ++i) out << (i ? ", \\\n     " : "") << plots[i];
  out << "\nunset arrow\nunset label\nunset logscale\n";
}

}  // namespace

// Each grid issues exactly two plots, the map first, to fill its row of the two-column multiplot.
// One plot more or less would move every later panel out of place.
void drawScanPanels(GnuplotScript& script, const std::vector<ScanGrid>& grids) {
  for (const ScanGrid& grid : grids) {
    mapPanel(script, grid);
    linesPanel(script, grid);
  }
}

}  // namespace sweep
}  // namespace filterbench
