// The sweep's results as a readable table on standard output, or as Markdown.
#pragma once

#include <ostream>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

void writeReport(std::ostream& out, const SweepResult& result, bool markdown);

// An interval of a median as its relative distances from the median, "+-1.2%" or
// "-1.1% +1.3%", or "n/a" where there is none.
std::string intervalText(double median, const Interval& interval, bool present);

}  // namespace sweep
}  // namespace filterbench
