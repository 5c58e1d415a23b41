// The sweep's cells as CSV, one row a cell, then one a control.
#pragma once

#include <ostream>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

void writeCsv(std::ostream& out, const SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
