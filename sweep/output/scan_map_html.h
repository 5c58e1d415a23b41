// A scan's maps for the HTML page: pictures by parameter sets, the speed-up as colour.
#pragma once

#include <string>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Every scan grid of the sweep as an inline SVG map with its text alternative; "" for a sweep
// that is no scan.
std::string scanMapsHtml(const SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
