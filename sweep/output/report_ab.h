// An A/B run's file: every variant's whole sweep, rounds and samples, and the comparison of
// them; and reading one back, its comparison made again from the variants' rounds.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

constexpr const char* ab_format_name = "filterbench-sweep-ab";
constexpr int ab_format_version = 1;

struct AbVariant {
  std::string name;
  std::vector<std::string> command;  // as it was started, the executable first
  SweepResult sweep;
};

nlohmann::ordered_json abJson(const std::vector<AbVariant>& variants, const Comparison& comparison);

// Reads and checks an A/B run's file. Its comparison is not taken as written: it is made again
// from the variants' rounds with the file's threshold, as every figure read is recomputed.
// Throws NotASweep naming the field that is wrong.
Comparison abComparisonFromJson(const nlohmann::json& document);

}  // namespace sweep
}  // namespace filterbench
