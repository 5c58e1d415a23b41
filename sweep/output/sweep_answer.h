// A sweep's answer as a fleet shows it: the machine it ran on, the lines of its summary and the
// summary as JSON; made from the whole sweep, and kept in the store beside it, so that a fleet
// of many machines reads a small record a machine instead of deriving each newest sweep again
// from its samples.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct SweepAnswer {
  Context context;
  std::vector<std::string> lines;  // each device against the processor, an operation a line
  nlohmann::ordered_json summary;  // as a sweep's JSON file holds it
};

SweepAnswer answerOf(const SweepResult& result);

// As the store keeps it, marked with this program's version: one written by another version
// (whose words or figures may differ) is not taken.
std::string answerText(const SweepAnswer& answer);

// False (and `answer` unchanged) for text that is not an answer this version wrote whole.
bool answerFromText(const std::string& text, SweepAnswer& answer);

}  // namespace sweep
}  // namespace filterbench
