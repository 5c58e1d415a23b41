// A comparison of sweeps as a table on standard output, as Markdown, or as JSON.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "sweep/results/comparison.h"

namespace filterbench {
namespace sweep {

void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown);
nlohmann::ordered_json comparisonJson(const Comparison& comparison);

constexpr const char* comparison_format_name = "filterbench-sweep-comparison";

// A comparison's JSON read back, every field checked; throws NotASweep naming what is wrong.
Comparison comparisonFromJson(const nlohmann::json& document);

}  // namespace sweep
}  // namespace filterbench
