// A sweep as rounds, each a fresh process of the sweep itself.
#include "sweep/measure/rounds.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "process/child_process.h"
#include "console/clock.h"
#include "process/signals.h"

namespace filterbench {
namespace sweep {
namespace {

std::string describeEnd(const ChildOutcome& outcome) {
  if (outcome.end_signal != 0) {
    const char* name = strsignal(outcome.end_signal);
    return "was ended by signal " + std::to_string(outcome.end_signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "ended with status " + std::to_string(outcome.exit_code) + " and no results";
}

// Adds each cell's round to the cell of the same key, or as a new cell.
void mergeCells(const std::vector<Cell>& from_round, std::vector<Cell>& cells) {
  for (const Cell& cell : from_round) {
    auto found = std::find_if(cells.begin(), cells.end(), [&](const Cell& existing) { return existing.key() == cell.key(); });
    if (found == cells.end()) {
      cells.push_back(cell);
    } else {
      found->rounds.insert(found->rounds.end(), cell.rounds.begin(), cell.rounds.end());
    }
  }
}

void merge(const SweepResult& round, SweepResult& result) {
  mergeCells(round.cells, result.cells);
  mergeCells(round.controls, result.controls);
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
void putInOrder(const std::vector<std::string>& measured_operations, SweepResult& result) {
  auto pictureIndex = [&](const std::string& name) {
    for (size_t i = 0; i < result.pictures.size(); ++i) {
      if (result.pictures[i].name == name) return i;
    }
    return result.pictures.size();
  };
  std::vector<std::string> operations = measured_operations;
  operations.insert(operations.end(), {"upload", "download"});
  auto operationIndex = [&](const std::string& operation) {
    return static_cast<size_t>(std::find(operations.begin(), operations.end(), operation) - operations.begin());
  };
  std::stable_sort(result.cells.begin(), result.cells.end(), [&](const Cell& a, const Cell& b) {
    return std::make_tuple(pictureIndex(a.picture), operationIndex(a.operation), a.device) <
           std::make_tuple(pictureIndex(b.picture), operationIndex(b.operation), b.device);
  });
}

// Runs one round; false when the sweep ends with it.
bool runOneRound(const std::string& program, const RoundRequest& request, const std::string& round_name,
                 SweepResult& result) {
  RoundListener listener;
  ChildSettings settings;
  settings.input = encodeRequest(request);
  settings.own_group_with_stops_passed = true;
  settings.error_passed_through = true;
  settings.on_line = [&listener](const std::string& line) { listener.hear(line); };
  const ChildOutcome outcome = runProgram(program, {round_process_argument}, settings);
  if (!outcome.started) {
    result.failures.push_back({"", "", "", "could not start " + round_name + ": " + outcome.start_error});
    return false;
  }
  if (!listener.reported() && signals::stopRequested() != 0 && outcome.end_signal == signals::stopRequested()) {
    // Stopped before it could take the stop over: a stop, not a failure.
    result.complete = false;
    return false;
  }
  if (!listener.reported()) {
    CellFailure failure;
    std::string during;
    if (!listener.lastCellLabel().empty()) {
      const CellKey& cell = listener.lastCell();
      failure.picture = cell.picture;
      failure.unit = cell.unitLabel();
      failure.operation = cell.operation;
      during = " while measuring " + listener.lastCellLabel();
    }
    // A round that dies before its first cell says nothing of a cell, and the next would die too.
    const bool before_any_cell = listener.lastCellLabel().empty();
    failure.message = round_name + " " + describeEnd(outcome) + during +
                      (before_any_cell ? "; no further round was started" : "") + "; the other rounds' results are kept";
    result.failures.push_back(failure);
    if (signals::stopRequested() != 0) result.complete = false;
    return !before_any_cell;
  }
  try {
    const SweepResult round = listener.report();
    merge(round, result);
    if (!round.complete) {
      result.complete = false;
      return false;
    }
  } catch (const std::exception& error) {
    result.failures.push_back({"", "", "", round_name + " sent a report that cannot be read: " + error.what()});
  }
  return true;
}

}  // namespace

std::int64_t buildKernels(const std::string& program, RoundRequest request, SweepResult& result) {
  request.kernels_only = true;
  request.tasks.clear();
  for (const CellTask& task : allTasks(request)) {
    if (task.device != on_processor && !isTransfer(task.operation)) request.tasks.push_back(task);
  }
  if (request.tasks.empty()) return 0;
  const std::int64_t started = systemMonotonicNs();
  SweepResult built;
  runOneRound(program, request, "building the kernels", built);
  // Failures here are the cells' own, and the rounds will meet them again; a stop is a stop.
  if (!built.complete || signals::stopRequested() != 0) result.complete = false;
  return systemMonotonicNs() - started;
}

// What the cells of `round` cost of it, their first calls, warm-ups and samples.
std::int64_t cellsCostIn(const SweepResult& result, int round) {
  std::int64_t cost = 0;
  for (const Cell& cell : result.cells) {
    for (const CellRound& each : cell.rounds) {
      if (each.round == round) cost += each.first_ns + each.warmup_ns + each.sampled_ns;
    }
  }
  return cost;
}

void runRounds(const std::string& program, RoundRequest request, SweepResult& result, const AfterRound& after_round) {
  const RoundPlan plan(request.settings);
  std::vector<PlannedCell> cells = planCells(request);
  double overhead_ns = 0;  // a round's own cost beside its cells': a process, pictures, devices
  for (int r = 1; r <= plan.max_rounds && result.complete; ++r) {
    if (signals::stopRequested() != 0) {
      result.complete = false;
      break;
    }
    request.round = r;
    request.tasks = planRound(cells, result, r, plan);
    if (request.tasks.empty()) break;
    request.expected_after_ns = expectedRemainingNs(cells, result, plan, overhead_ns, request.expected_round_ns);
    request.expected_after_ns = std::max<std::int64_t>(0, request.expected_after_ns - request.expected_round_ns);
    const std::int64_t started = systemMonotonicNs();
    const bool go_on = runOneRound(program, request, "round " + std::to_string(r), result);
    const std::int64_t took = systemMonotonicNs() - started;
    overhead_ns = (overhead_ns * (r - 1) + std::max<std::int64_t>(0, took - cellsCostIn(result, r))) / r;
    if (!go_on) break;
    if (after_round) {
      std::int64_t next_ns = 0;
      after_round(r, took, expectedRemainingNs(cells, result, plan, overhead_ns, next_ns));
    }
  }
  for (Cell& control : result.controls) control.finish(plan.target_fraction);
  for (Cell& cell : result.cells) {
    cell.finish(plan.target_fraction);
    for (const PlannedCell& planned : cells) {
      if (!(planned.key == cell.key())) continue;
      // A cell still measuring when the sweep ended stopped with it, or for want of rounds.
      cell.stopped_by = cellFailed(result, cell.key()) ? StopReason::failed
                        : planned.left                 ? planned.why
                        : !result.complete             ? StopReason::stop
                                                       : StopReason::rounds;
    }
  }
  putInOrder(request.settings.operations, result);
}

}  // namespace sweep
}  // namespace filterbench
