// A comparison of sweeps as a table on standard output, as Markdown, or as JSON.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "sweep/results/comparison.h"

namespace filterbench {
namespace sweep {

struct ComparisonStyle {
  bool markdown = false;
  bool wide = false;  // every column, however wide; else a compact table within 80 columns for two files
  int width = 80;     // of the terminal, for the lines of text
};

void writeComparison(std::ostream& out, const Comparison& comparison, const ComparisonStyle& style);
nlohmann::ordered_json comparisonJson(const Comparison& comparison);

constexpr const char* comparison_format_name = "filterbench-sweep-comparison";

// A comparison's JSON read back, every field checked; throws NotASweep naming what is wrong.
Comparison comparisonFromJson(const nlohmann::json& document);

}  // namespace sweep
}  // namespace filterbench
