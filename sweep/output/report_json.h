// The sweep's results as JSON: the context, every cell's statistics and every sample, so that
// later analysis can recompute everything; and reading such a file back.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "sweep/results/json_fields.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The answer in short, as the report's summary gives it (the file's "summary").
nlohmann::ordered_json sweepSummaryJson(const SweepResult& result);
nlohmann::ordered_json toJson(const SweepResult& result);

SweepResult fromJson(const nlohmann::json& document);
// The same file's stored facts alone, checked as strictly, without the figures derived from the
// samples (a cell's summary, the speed-ups): what a store's migration needs of each stored sweep,
// at a small part of the cost.
SweepResult storedFactsFromJson(const nlohmann::json& document);

// Reads a JSON file (or stream) whole; NotASweep names the file and what is wrong.
nlohmann::json readJsonFile(const std::string& path);

// Reads and checks a sweep's JSON file; NotASweep names the file and what is wrong.
SweepResult readSweepFile(const std::string& path);

}  // namespace sweep
}  // namespace filterbench
