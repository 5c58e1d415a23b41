// The sweep's results as a readable table on standard output, or as Markdown.
#pragma once

#include <ostream>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

void writeReport(std::ostream& out, const SweepResult& result, bool markdown);

// The median's 95% interval as the larger relative distance from the median, "+-1.2%",
// or "n/a" while there are too few samples for one.
std::string medianIntervalText(const Summary& summary);

}  // namespace sweep
}  // namespace filterbench
