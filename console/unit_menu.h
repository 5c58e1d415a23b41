// The compute-unit menu: the CPU run, the GPU run, or both and the comparison report.
#pragma once

#include <ostream>

namespace filterbench {

// Shows the menu until 1, 2 or 3 is entered into `unit_choice`, then runs what was chosen.
void selectComputeUnit();

// Writes the four report lines from the four averages. Leaves `out` in fixed notation with
// two decimals, as the speed-ups are written.
void writeComparisonReport(std::ostream& out);

}  // namespace filterbench
