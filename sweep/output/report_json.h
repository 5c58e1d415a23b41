// The sweep's results as JSON: the context, every cell's statistics and every sample, so that
// later analysis can recompute everything; and reading such a file back.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "sweep/exit_status.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

nlohmann::ordered_json toJson(const SweepResult& result);

// Thrown for a file that is not a sweep's JSON of this format version.
class NotASweep : public Problem {
 public:
  explicit NotASweep(const std::string& message) : Problem(message, status_usage) {}
};

SweepResult fromJson(const nlohmann::json& document);

// Reads a JSON file (or stream) whole; NotASweep names the file and what is wrong.
nlohmann::json readJsonFile(const std::string& path);

// Reads and checks a sweep's JSON file; NotASweep names the file and what is wrong.
SweepResult readSweepFile(const std::string& path);

}  // namespace sweep
}  // namespace filterbench
