// A sweep as rounds, each a fresh process of the sweep itself.
#include "sweep/measure/rounds.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "process/child_process.h"
#include "process/signals.h"
#include "sweep/output/report_json.h"

namespace filterbench {
namespace sweep {
namespace {

const char cell_prefix[] = "cell\t";
const char result_prefix[] = "result\t";

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

std::string describeEnd(const ChildOutcome& outcome) {
  if (outcome.end_signal != 0) {
    const char* name = strsignal(outcome.end_signal);
    return "was ended by signal " + std::to_string(outcome.end_signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "ended with status " + std::to_string(outcome.exit_code) + " and no results";
}

void merge(const SweepResult& round, SweepResult& result) {
  for (const Cell& cell : round.cells) {
    auto found = std::find_if(result.cells.begin(), result.cells.end(), [&](const Cell& existing) {
      return existing.key() == cell.key();
    });
    if (found == result.cells.end()) {
      result.cells.push_back(cell);
    } else {
      found->rounds.insert(found->rounds.end(), cell.rounds.begin(), cell.rounds.end());
    }
  }
  for (const CrossCheck& check : round.cross_checks) {
    if (result.findCrossCheck(check) == nullptr) result.cross_checks.push_back(check);
  }
  // A cell that fails in every round is one failure, told as the first round told it.
  for (const CellFailure& failure : round.failures) {
    const bool known = std::any_of(result.failures.begin(), result.failures.end(), [&](const CellFailure& seen) {
      return seen.picture == failure.picture && seen.unit == failure.unit && seen.operation == failure.operation;
    });
    if (!known) result.failures.push_back(failure);
  }
}

// Grouped by picture, then operation, then unit, so that one picture's answer reads together.
void putInOrder(const RoundsPlan& plan, SweepResult& result) {
  auto pictureIndex = [&](const std::string& name) {
    for (size_t i = 0; i < result.pictures.size(); ++i) {
      if (result.pictures[i].name == name) return i;
    }
    return result.pictures.size();
  };
  std::vector<std::string> operations = plan.operations;
  operations.insert(operations.end(), {"upload", "download"});
  auto operationIndex = [&](const std::string& operation) {
    return static_cast<size_t>(std::find(operations.begin(), operations.end(), operation) - operations.begin());
  };
  std::stable_sort(result.cells.begin(), result.cells.end(), [&](const Cell& a, const Cell& b) {
    return std::make_tuple(pictureIndex(a.picture), operationIndex(a.operation), a.device) <
           std::make_tuple(pictureIndex(b.picture), operationIndex(b.operation), b.device);
  });
}

}  // namespace

std::string cellLine(const std::string& picture, const std::string& unit, const std::string& operation,
                     const std::string& label) {
  return cell_prefix + nlohmann::json::array({picture, unit, operation, label}).dump() + "\n";
}

std::string resultLine(const SweepResult& round) { return result_prefix + toJson(round).dump() + "\n"; }

void runRounds(const RoundsPlan& plan, SweepResult& result) {
  for (int r = 1; r <= plan.rounds; ++r) {
    if (signals::stopRequested() != 0) {
      result.complete = false;
      break;
    }
    nlohmann::json current_cell;
    std::string result_text;
    const ChildOutcome outcome = runProgramPassingStops(plan.program, plan.arguments, plan.request(r), [&](const std::string& line) {
      if (startsWith(line, cell_prefix)) {
        current_cell = nlohmann::json::parse(line.substr(std::strlen(cell_prefix)), nullptr, false);
      } else if (startsWith(line, result_prefix)) {
        result_text = line.substr(std::strlen(result_prefix));
      }
    });
    const std::string round_name = "round " + std::to_string(r) + " of " + std::to_string(plan.rounds);
    if (!outcome.started) {
      result.failures.push_back({"", "", "", "could not start " + round_name + ": " + outcome.start_error});
      break;
    }
    if (result_text.empty() && signals::stopRequested() != 0 && outcome.end_signal == signals::stopRequested()) {
      // Stopped before it could take the stop over: a stop, not a failure.
      result.complete = false;
      break;
    }
    if (result_text.empty()) {
      CellFailure failure;
      std::string during;
      if (current_cell.is_array() && current_cell.size() == 4) {
        failure.picture = current_cell[0].get<std::string>();
        failure.unit = current_cell[1].get<std::string>();
        failure.operation = current_cell[2].get<std::string>();
        during = " while measuring " + current_cell[3].get<std::string>();
      }
      failure.message = round_name + " " + describeEnd(outcome) + during + "; the other rounds' results are kept";
      result.failures.push_back(failure);
      if (signals::stopRequested() != 0) result.complete = false;
      continue;
    }
    try {
      const SweepResult round = fromJson(nlohmann::json::parse(result_text));
      merge(round, result);
      if (!round.complete) {
        result.complete = false;
        break;
      }
    } catch (const std::exception& error) {
      result.failures.push_back({"", "", "", round_name + " sent results that cannot be read: " + error.what()});
    }
  }
  for (Cell& cell : result.cells) cell.finish(plan.target_fraction);
  putInOrder(plan, result);
}

}  // namespace sweep
}  // namespace filterbench
