// A sweep as rounds, each a fresh process of the sweep itself.
#include "sweep/measure/rounds.h"

#include "sweep/results/pairing.h"

#include <algorithm>
#include <memory>
#include <random>
#include <cstring>
#include <tuple>

#include "process/child_process.h"
#include "process/executable.h"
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
  // What ran the rounds, as they said it (another build's OpenCV, say).
  if (!round.context.opencv_version.empty()) {
    result.context.program_version = round.context.program_version;
    result.context.opencv_version = round.context.opencv_version;
    result.context.parallel_framework = round.context.parallel_framework;
    result.context.threads = round.context.threads;
  }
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
    return std::make_tuple(pictureIndex(a.picture), operationIndex(a.operation), a.parameters, a.device) <
           std::make_tuple(pictureIndex(b.picture), operationIndex(b.operation), b.parameters, b.device);
  });
}

ChildSettings roundSettings(const std::string& input, RoundListener& listener) {
  ChildSettings settings;
  settings.input = input;
  settings.own_group_with_stops_passed = true;
  settings.error_passed_through = true;
  settings.on_line = [&listener](const std::string& line) { listener.hear(line); };
  return settings;
}

std::vector<std::string> roundArguments(const RoundProgram& program) {
  std::vector<std::string> arguments(program.command.begin() + 1, program.command.end());
  arguments.push_back(round_process_argument);
  return arguments;
}

// A round's process of a program, its request on its input, heard as it runs.
class RoundProcess {
 public:
  RoundProcess(const RoundProgram& program, const std::string& input)
      : running_(program.command.front(), roundArguments(program), roundSettings(input, listener_)) {}

  // With turns: reads until the round waits for its turn; false once it has ended instead.
  bool waitsForTurn() { return running_.readUntil(isTurnLine); }
  void giveTurn() { running_.send(goLine()); }
  ChildOutcome finish() { return running_.finish(); }
  const RoundListener& listener() const { return listener_; }

 private:
  RoundListener listener_;
  RunningProgram running_;
};

// What became of a round, into `result`; false when the sweep ends with it.
bool takeRound(const ChildOutcome& outcome, const RoundListener& listener, const std::string& round_name,
               SweepResult& result) {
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
      failure.operation = cell.operationLabel();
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

// Runs one round of one program; false when the sweep ends with it.
bool runOneRound(const RoundProgram& program, const RoundRequest& request, const std::string& round_name,
                 SweepResult& result) {
  RoundProcess round(program, encodeRequest(request));
  return takeRound(round.finish(), round.listener(), round_name, result);
}

// Runs one round of every program, all of them alive and taking turns in `order`: each sets up,
// then warms each cell up and takes its samples one at a time, while the others wait, so that
// whatever the machine does over seconds reaches the variants' samples of a cell alike. False
// when the sweep ends with it.
bool runRoundTakingTurns(const std::vector<RoundProgram>& programs, const std::vector<size_t>& order,
                         RoundRequest request, const std::vector<std::string>& round_names,
                         std::vector<SweepResult>& results) {
  request.turns = true;
  const std::string input = encodeRequest(request);
  std::vector<std::unique_ptr<RoundProcess>> rounds;
  std::vector<bool> waiting;
  for (const RoundProgram& program : programs) {
    rounds.push_back(std::make_unique<RoundProcess>(program, input));
    waiting.push_back(rounds.back()->waitsForTurn());
  }
  for (bool any = true; any && signals::stopRequested() == 0;) {
    any = false;
    for (size_t p : order) {
      if (!waiting[p] || signals::stopRequested() != 0) continue;
      rounds[p]->giveTurn();
      waiting[p] = rounds[p]->waitsForTurn();
      any = true;
    }
  }
  // Those still waiting read the end of their input as a stop.
  bool go_on = true;
  for (size_t p : order) {
    if (!takeRound(rounds[p]->finish(), rounds[p]->listener(), round_names[p], results[p])) go_on = false;
  }
  return go_on;
}

}  // namespace

RoundProgram thisProgram() { return {"", {executablePath()}}; }

int protocolOf(const RoundProgram& program, std::string& said) {
  RoundProcess probe(program, probeRequest());
  const ChildOutcome outcome = probe.finish();
  said = !outcome.started ? "could not be started: " + outcome.start_error : describeEnd(outcome);
  return probe.listener().protocol();
}

std::int64_t buildKernels(const RoundProgram& program, RoundRequest request, SweepResult& result) {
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

namespace {


// What the plan judges by: the first program's cells, and the failures of any.
SweepResult planningView(const std::vector<SweepResult>& results) {
  SweepResult view = results.front();
  for (size_t p = 1; p < results.size(); ++p) {
    view.failures.insert(view.failures.end(), results[p].failures.begin(), results[p].failures.end());
  }
  return view;
}

void finishCells(const std::vector<PlannedCell>& cells, const RoundPlan& plan, const RoundRequest& request,
                 SweepResult& result) {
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

}  // namespace

void runRounds(const std::vector<RoundProgram>& programs, RoundRequest request, std::vector<SweepResult>& results,
               const AfterRound& after_round, double verdict_threshold) {
  const RoundPlan plan(request.settings);
  std::vector<PlannedCell> cells = planCells(request);
  // With several programs a cell has reached its goal once each one's ratio to the first is known
  // to within it, round by round.
  const bool paired = programs.size() > 1;
  CellGoal verdicts;
  verdicts.reached = [&](const Cell& cell) { return pairedDecided(results, cell.key(), verdict_threshold); };
  verdicts.rounds_variance = [&](const Cell& cell) { return pairedRoundsVariance(results, cell.key()); };
  verdicts.out_of_reach = [&](const Cell& cell, int rounds_left) {
    return pairedOutOfReach(results, cell.key(), verdict_threshold, rounds_left);
  };
  auto complete = [&] {
    return std::all_of(results.begin(), results.end(), [](const SweepResult& result) { return result.complete; });
  };
  double overhead_ns = 0;  // a round's own cost beside its cells': processes, pictures, devices
  const std::int64_t rounds_started = systemMonotonicNs();
  for (int r = 1; r <= plan.max_rounds && complete(); ++r) {
    if (signals::stopRequested() != 0) {
      for (SweepResult& result : results) result.complete = false;
      break;
    }
    request.round = r;
    const SweepResult view = planningView(results);
    request.tasks = paired ? planRound(cells, view, r, plan, verdicts) : planRound(cells, view, r, plan);
    if (request.tasks.empty()) break;
    request.expected_after_ns = expectedRemainingNs(cells, view, plan, overhead_ns, request.expected_round_ns);
    request.expected_round_ns *= static_cast<std::int64_t>(programs.size());
    request.expected_after_ns = std::max<std::int64_t>(0, request.expected_after_ns * static_cast<std::int64_t>(programs.size()) -
                                                              request.expected_round_ns);
    // The whole sweep's limit: a round that would end after it is not started, and the cells it
    // would have measured stop for want of time.
    if (plan.max_sweep_ns > 0 && r > 1 &&
        systemMonotonicNs() - rounds_started + request.expected_round_ns > plan.max_sweep_ns) {
      for (PlannedCell& cell : cells) {
        if (cell.left) continue;
        cell.left = true;
        cell.why = StopReason::time;
      }
      break;
    }
    const std::int64_t started = systemMonotonicNs();
    std::vector<std::string> names;
    for (const RoundProgram& program : programs) {
      names.push_back("round " + std::to_string(r) + (program.name.empty() ? "" : " of " + program.name));
    }
    const bool go_on = paired ? runRoundTakingTurns(programs, programOrder(programs.size(), request.settings.seed, r),
                                                    request, names, results)
                              : runOneRound(programs.front(), request, names.front(), results.front());
    if (!complete()) {
      for (SweepResult& result : results) result.complete = false;
    }
    const std::int64_t took = systemMonotonicNs() - started;
    std::int64_t cells_cost = 0;
    for (const SweepResult& result : results) cells_cost += cellsCostIn(result, r);
    overhead_ns = (overhead_ns * (r - 1) + std::max<std::int64_t>(0, took - cells_cost) /
                                               static_cast<double>(programs.size())) / r;
    if (!go_on) break;
    if (after_round) {
      std::int64_t next_ns = 0;
      after_round(r, took, static_cast<std::int64_t>(programs.size()) *
                               expectedRemainingNs(cells, planningView(results), plan, overhead_ns, next_ns));
    }
  }
  for (SweepResult& result : results) finishCells(cells, plan, request, result);
}

}  // namespace sweep
}  // namespace filterbench
