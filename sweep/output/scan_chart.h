// A scan's panels in the gnuplot chart: for each operation and device scanned, a map of the
// speed-up by picture size and parameter set, and the speed-up against the parameter, a line a
// picture size.
#pragma once

#include <vector>

#include "sweep/output/gnuplot.h"
#include "sweep/output/scan_grid.h"

namespace filterbench {
namespace sweep {

// Adds the panels to a multiplot of `grids.size()` rows and two columns.
void drawScanPanels(GnuplotScript& script, const std::vector<ScanGrid>& grids);

}  // namespace sweep
}  // namespace filterbench
