// A store's machines, a fingerprint each: the newest sweep's speed-ups and break-even by
// operation and device, and the steps beyond the noise in its history; as text within the
// terminal's width, as JSON, and as one self-contained HTML page.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/output/sweep_answer.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// A cell's level stepped beyond the noise on one machine: `ratio` the new level over the one before.
struct FleetStep {
  std::int64_t sweep_id = 0;
  std::string date;
  std::string size;
  std::string unit;
  std::string operation;
  double ratio = 1;
};

struct FleetMachine {
  std::string fingerprint;  // "" for sweeps whose stored file could not be read
  std::vector<std::string> hosts;
  int sweeps = 0;
  std::int64_t latest_id = 0;
  std::string latest_label;
  SweepAnswer latest;            // of the newest sweep of the machine
  std::vector<FleetStep> steps;  // oldest first
};

struct Fleet {
  std::string store;
  int sweeps = 0;
  std::vector<FleetMachine> machines;  // the most recently measured first
};

constexpr const char* fleet_format_name = "filterbench-sweep-fleet";
constexpr int fleet_format_version = 1;

void writeFleetText(std::ostream& out, const Fleet& fleet, int width);
nlohmann::ordered_json fleetJson(const Fleet& fleet);
std::string fleetHtml(const Fleet& fleet);

}  // namespace sweep
}  // namespace filterbench
