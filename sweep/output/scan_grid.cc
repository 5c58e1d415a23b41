// A scan's speed-ups as a grid of pictures by parameter sets.
#include "sweep/output/scan_grid.h"

#include <algorithm>

#include "sweep/results/axes.h"

namespace filterbench {
namespace sweep {
namespace {

// The parameter set as a scan's map heads it: the values of the axes that vary, each as its
// short name ("15", "a7", "L2", "noise"), or as the option writes it where that is empty (the
// defaults of the axes named in words: "natural", "8UC1").
std::string columnName(const ScanGrid& grid, const OperationParameters& parameters) {
  // Reads grid.varying, so scanGrids has to fill that before it asks for names.
  std::string name;
  for (const ParameterAxis* axis : grid.varying) {
    const int value = axis->valueOf(parameters);
    const std::string shown = axis->short_name(value).empty() ? axis->text(value) : axis->short_name(value);
    name += (name.empty() ? "" : " ") + shown;
  }
  // The name stays empty when no axis varies, and the column then takes the operation's own short
  // name for the whole set.
  return name.empty() ? parameterShortName(grid.operation, parameters) : name;
}

// Gathers the distinct pictures of this operation and device, sorts them by megapixels and looks
// up each picture in each column. It needs grid.columns complete, since they set the width of
// every row.
void addRows(const SweepResult& result, ScanGrid& grid) {
  std::vector<std::pair<double, std::string>> rows;
  for (const Speedup& speedup : result.speedups) {
    if (speedup.operation != grid.operation || speedup.device != grid.device) continue;
    const std::pair<double, std::string> row{speedup.megapixels, speedup.picture};
    // A picture turns up once for each parameter set it was measured with, but may give only one
    // row.
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  // Pictures with equal megapixels keep the order in which the speed-ups list them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  grid.at.assign(rows.size(), std::vector<const Speedup*>(grid.columns.size(), nullptr));
  for (size_t r = 0; r < rows.size(); ++r) {
    grid.row_megapixels.push_back(rows[r].first);
    grid.rows.push_back("");
    for (size_t c = 0; c < grid.columns.size(); ++c) {
      CellKey key{rows[r].second, grid.device, grid.operation, grid.columns[c]};
      const Speedup* found = result.findSpeedup(key);
      // The grid keeps a pointer and no copy, so the speed-ups have to outlive every grid that
      // refers to them.
      grid.at[r][c] = found;
      // The label comes from whichever cell was found, as the pairs in rows hold the picture and
      // not its size.
      if (found != nullptr) grid.rows[r] = found->size;
    }
  }
}

// Appends one entry per column, -1 included, so that break_even_row can be indexed like columns.
// Runs after addRows, because it finds the row by comparing megapixels and size. If several rows
// share both, the last one is kept.
void addBreakEvens(const SweepResult& result, ScanGrid& grid) {
  for (const OperationParameters& parameters : grid.columns) {
    int row = -1;
    for (const BreakEven& point : result.break_evens) {
      if (point.operation != grid.operation || point.device != grid.device || !(point.parameters == parameters) ||
          !point.found) {
        continue;
      }
      for (size_t r = 0; r < grid.rows.size(); ++r) {
        if (grid.row_megapixels[r] == point.megapixels && grid.rows[r] == point.size) row = static_cast<int>(r);
      }
    }
    grid.break_even_row.push_back(row);
  }
}

}  // namespace

// The steps build on each other: columns first, then the axes that vary among them, the names made
// from those axes, the rows, and the break-evens that refer to rows.
std::vector<ScanGrid> scanGrids(const SweepResult& result) {
  std::vector<ScanGrid> grids;
  for (const ScanSummary& scan : result.scanSummary()) {
    ScanGrid grid;
    grid.operation = scan.operation;
    grid.device = scan.device;
    for (const OperationParameters& parameters : result.settings.parametersOf(scan.operation)) {
      // Walking the settings and not the summary gives the columns the sweep's order, while sets
      // absent from the summary are dropped.
      const bool measured = std::any_of(scan.by_parameters.begin(), scan.by_parameters.end(),
                                        [&](const BreakEven& point) { return point.parameters == parameters; });
      if (!measured) continue;
      grid.columns.push_back(parameters);
    }
    for (const ParameterAxis* axis : axesOf(grid.operation)) {
      const bool varies = std::any_of(grid.columns.begin(), grid.columns.end(), [&](const OperationParameters& set) {
        // Comparing with the first column is enough: if none differs from it, all are equal. With
        // no columns this is not called, so front() is not reached.
        return axis->valueOf(set) != axis->valueOf(grid.columns.front());
      });
      if (varies) grid.varying.push_back(axis);
    }
    for (const OperationParameters& parameters : grid.columns)
      grid.column_names.push_back(columnName(grid, parameters));
    addRows(result, grid);
    addBreakEvens(result, grid);
    if (grid.operation == "filter2d") {
      for (size_t c = 0; c < grid.columns.size(); ++c) {
        const int size = grid.columns[c].kernel_size;
        // 11 x 11 is 121 and stays below the limit of 130, while 13 x 13 is 169 and reaches it. If
        // the first column already does, there is no border to draw and the field stays at -1.
        if (size * size >= processor_dft_kernel_area) {
          if (c > 0) grid.processor_dft_from = static_cast<int>(c);
          break;
        }
      }
    }
    grids.push_back(grid);
  }
  return grids;
}

}  // namespace sweep
}  // namespace filterbench
