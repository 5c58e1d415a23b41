// A sweep as rounds, each a fresh process of the sweep itself.
#include "sweep/measure/rounds.h"

#include "sweep/results/pairing.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <tuple>

#include "blocks/clock.h"
#include "process/allocator.h"
#include "process/child_process.h"
#include "process/executable.h"
#include "process/scratch_folder.h"
#include "process/signals.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// How long a round's process may go without a line: the longest any of its cells may take,
// and time to start, read its pictures and open its devices; none where a cell has no time
// limit, as the user asked for none.
int silenceLimitMs(const RoundRequest& request) {
  constexpr std::int64_t setting_up_ms = 120000;
  constexpr std::int64_t building_kernels_ms = 600000;  // a kernel build on a loaded machine
  if (request.kernels_only) return static_cast<int>(building_kernels_ms);
  std::int64_t longest_ns = 0;
  for (const CellTask& task : request.tasks) {
    if (task.max_time_ns <= 0) return 0;
    longest_ns = std::max(longest_ns, task.max_time_ns);
  }
  return static_cast<int>(std::min<std::int64_t>(setting_up_ms + longest_ns / 1000000, 2000000000));
}

// A probe answers at once: it only says which protocol it speaks.
constexpr int probe_limit_ms = 30000;
// A report holds every sample of every cell; a line far beyond one is no report.
constexpr size_t longest_round_line = size_t{256} << 20;

std::string seconds(int ms) { return std::to_string((ms + 500) / 1000) + " s"; }

std::string describeEnd(const ChildOutcome& outcome, const ChildSettings& settings) {
  if (outcome.silent_too_long) {
    return "wrote nothing for " + seconds(settings.silence_limit_ms) +
           ", longer than its cells may take, and was ended (it may be waiting for input of its own, or hang)";
  }
  if (outcome.line_too_long) return "wrote a line of more than 256 MiB, which no round sends, and was ended";
  if (outcome.stop_ignored) return "went on for " + seconds(settings.stop_grace_ms) + " after the stop and was killed";
  if (outcome.end_signal != 0) return "was ended by " + signals::nameOf(outcome.end_signal);
  return "ended with status " + std::to_string(outcome.exit_code) + " and no results";
}

// What a program that was asked to run a round said instead, for the message that names it.
std::string whatItSaid(const ChildOutcome& outcome, const RoundListener& listener) {
  std::string said;
  for (const std::string& line : listener.otherLines()) said += (said.empty() ? "" : " / ") + line;
  std::string errors = outcome.error_output;
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
  if (errors.size() > 600) errors = "..." + errors.substr(errors.size() - 600);
  std::string text;
  if (!said.empty()) text += "; it printed: " + visible(said, 600);
  if (!errors.empty()) text += "; on standard error: " + visible(errors, 700);
  return text;
}

// Adds each cell's round to the cell of the same key, or as a new cell.
void mergeCells(const std::vector<Cell>& from_round, std::vector<Cell>& cells) {
  for (const Cell& cell : from_round) {
    auto found =
        std::find_if(cells.begin(), cells.end(), [&](const Cell& existing) { return existing.key() == cell.key(); });
    if (found == cells.end()) {
      cells.push_back(cell);
    } else {
      found->rounds.insert(found->rounds.end(), cell.rounds.begin(), cell.rounds.end());
    }
  }
}

void merge(const SweepResult& round, const VariantSettings& variant, SweepResult& result) {
  // What ran the rounds, as they said it (another build's OpenCV, another device, say).
  if (!round.context.opencv_version.empty()) {
    result.context.program_version = round.context.program_version;
    result.context.opencv_version = round.context.opencv_version;
    result.context.parallel_framework = round.context.parallel_framework;
    result.context.threads = round.context.threads;
  }
  if (!round.context.devices.empty()) result.context.devices = round.context.devices;
  if (round.context.opencl_device_setting) result.context.opencl_device_setting = round.context.opencl_device_setting;
  if (variant.threads > 0) result.settings.threads = variant.threads;
  if (!variant.allocator.empty()) {
    result.settings.allocator = variant.allocator;
    result.context.allocator = describeAllocator(allocatorSetting(variant.allocator));
  }
  if (!variant.scheduling.empty()) result.settings.scheduling = variant.scheduling;
  // One round at the normal priority makes the sweep's figures those of the normal priority.
  if (!round.context.scheduling.empty() && result.context.scheduling != "normal") {
    result.context.scheduling = round.context.scheduling;
    result.context.scheduling_refusal = round.context.scheduling_refusal;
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
  result.builds.insert(result.builds.end(), round.builds.begin(), round.builds.end());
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

// How a round's process is run: its own process group, which every stop reaches; its errors
// straight to ours; its lines heard as they come, within the limits.
ChildSettings roundSettings(int silence_limit_ms) {
  ChildSettings settings;
  settings.own_group_with_stops_passed = true;
  settings.error_passed_through = true;
  settings.silence_limit_ms = silence_limit_ms;
  settings.longest_line = longest_round_line;
  settings.last_line = isReportLine;
  return settings;
}

std::vector<std::string> roundArguments(const RoundProgram& program) {
  std::vector<std::string> arguments(program.command.begin() + 1, program.command.end());
  arguments.push_back(round_process_argument);
  return arguments;
}

// A round's process of a program, its request on its input, heard as it runs.
class RunningRound {
 public:
  RunningRound(const RoundProgram& program, const std::string& input, ChildSettings settings)
      : settings_(heardBy(std::move(settings), input)),
        running_(program.command.front(), roundArguments(program), settings_) {}
  RunningRound(const RoundProgram& program, const RoundRequest& request)
      : RunningRound(program, encodeRequest(request), roundSettings(silenceLimitMs(request))) {}

  // With turns: reads until the round waits for its turn; false once it has reported or ended
  // instead (a wrapper around it may hold its output open after the report).
  bool waitsForTurn() {
    return running_.readUntil([](const std::string& line) { return isTurnLine(line) || isReportLine(line); }) &&
           !listener_.reported();
  }
  void giveTurn() { running_.send(goLine()); }
  ChildOutcome finish() { return running_.finish(); }
  const RoundListener& listener() const { return listener_; }
  const ChildSettings& settings() const { return settings_; }

 private:
  ChildSettings heardBy(ChildSettings settings, const std::string& input) {
    settings.input = input;
    settings.on_line = [this](const std::string& line) { listener_.hear(line); };
    return settings;
  }

  RoundListener listener_;
  ChildSettings settings_;
  RunningProgram running_;
};

// Why a round's report is not one its request could have made: a cell it was not asked for,
// one given twice or with another round's number, a task it neither measured nor failed. ""
// where it fits. A variant may be any program, so what it sends is checked as a file is.
std::string whyReportDoesNotFit(const SweepResult& round, const RoundRequest& request) {
  if (request.kernels_only) return "";
  std::vector<CellKey> asked;
  for (const CellTask& task : request.tasks) asked.push_back(taskKey(request, task));
  std::vector<CellKey> seen;
  for (const Cell& cell : round.cells) {
    const CellKey key = cell.key();
    const std::string name =
        visible(key.picture, 60) + " " + visible(key.unitLabel(), 20) + " " + visible(key.operationLabel(), 30);
    if (std::find(asked.begin(), asked.end(), key) == asked.end()) return "a cell it was not asked for (" + name + ")";
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return "the cell " + name + " twice";
    seen.push_back(key);
    if (cell.rounds.size() != 1 || cell.rounds.front().round != request.round) {
      return "the cell " + name + " with other rounds than round " + std::to_string(request.round);
    }
  }
  std::vector<std::pair<std::string, std::string>> controls;
  for (const Cell& control : round.controls) {
    const bool known_unit = control.device.empty() ||
                            std::find(request.device_labels.begin(), request.device_labels.end(), control.device) !=
                                request.device_labels.end();
    const std::pair<std::string, std::string> key{control.device, control.operation};
    if (!known_unit || std::find(controls.begin(), controls.end(), key) != controls.end() ||
        control.rounds.size() != 1 || control.rounds.front().round != request.round) {
      return "a control it was not asked for, or twice, or of another round";
    }
    controls.push_back(key);
  }
  if (!round.complete) return "";
  for (const CellKey& key : asked) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    const bool failed = std::any_of(round.failures.begin(), round.failures.end(), [&](const CellFailure& failure) {
      return failure.picture == key.picture && (failure.unit.empty() || failure.unit == key.unitLabel()) &&
             (failure.operation.empty() || failure.operation == key.operationLabel());
    });
    if (!failed) {
      return "no word of the cell " + visible(key.picture, 60) + " " + key.unitLabel() + " " + key.operationLabel() +
             ", neither measured nor failed";
    }
  }
  return "";
}

// The failure of a round that left no report, or a report it should not have: named by the
// round and by the cell it was measuring.
CellFailure roundFailure(const RoundListener& listener, const std::string& what) {
  CellFailure failure;
  if (!listener.lastCellLabel().empty()) {
    const CellKey& cell = listener.lastCell();
    failure.picture = cell.picture;
    failure.unit = cell.unitLabel();
    failure.operation = cell.operationLabel();
    failure.message = what + " while measuring " + listener.lastCellLabel();
  } else {
    failure.message = what;
  }
  return failure;
}

// What became of a round, into `result`; false when the sweep ends with it.
bool takeRound(const RunningRound& process, const ChildOutcome& outcome, const RoundRequest& request,
               const std::string& round_name, SweepResult& result) {
  const RoundListener& listener = process.listener();
  if (!outcome.started) {
    result.failures.push_back({"", "", "", "could not start " + round_name + ": " + outcome.start_error});
    return false;
  }
  const int stop = signals::stopRequested();
  if (!listener.reported() && stop != 0 && outcome.end_signal == stop) {
    // Stopped before it could take the stop over: a stop, not a failure.
    result.complete = false;
    return false;
  }
  if (!listener.reported()) {
    // A round that dies before its first cell says nothing of a cell, and the next would die too.
    const bool before_any_cell = listener.lastCellLabel().empty();
    CellFailure failure = roundFailure(listener, round_name + " " + describeEnd(outcome, process.settings()));
    failure.message +=
        std::string(before_any_cell ? "; no further round was started" : "") + "; the other rounds' results are kept";
    result.failures.push_back(failure);
    if (stop != 0) result.complete = false;
    return !before_any_cell;
  }
  SweepResult round;
  VariantSettings variant;
  std::string why_not;
  try {
    round = listener.report(&variant);
    why_not = whyReportDoesNotFit(round, request);
  } catch (const std::exception& error) {
    why_not = std::string("what cannot be read: ") + error.what();
  }
  if (!why_not.empty()) {
    result.failures.push_back({"", "", "",
                               round_name + " sent a report that does not fit its request (" + visible(why_not, 300) +
                                   "); none of it was kept"});
    return true;
  }
  merge(round, variant, result);
  if (round.complete) return true;
  if (stop != 0) {
    result.complete = false;
    return false;
  }
  // Stopped by a signal that reached its process alone: that round failed, the sweep goes on.
  result.failures.push_back(roundFailure(listener, round_name + " was stopped by " + visible(round.stopped_by, 60) +
                                                       ", a signal sent to its process alone"));
  result.failures.back().message += "; what it had measured before is kept";
  return true;
}

// Runs one round of one program; false when the sweep ends with it.
bool runOneRound(const RoundProgram& program, const RoundRequest& request, const std::string& round_name,
                 SweepResult& result) {
  RunningRound round(program, request);
  return takeRound(round, round.finish(), request, round_name, result);
}

// What an OpenCL compiler says of a kernel it built without error ("1 warning generated."), which
// is OpenCV's kernels' matter, not the user's: left out of what a round said on standard error.
std::string withoutCompilerNotes(const std::string& errors) {
  std::string kept;
  size_t start = 0;
  while (start < errors.size()) {
    size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(start, end - start);
    const size_t digits = line.find_first_not_of("0123456789");
    const bool note = digits > 0 && digits != std::string::npos &&
                      (line.substr(digits) == " warning generated." || line.substr(digits) == " warnings generated.");
    if (!note) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

// Runs one round of every program, all of them alive and taking turns in `order`: each sets up,
// then warms each cell up and takes its samples one at a time, while the others wait, so that
// whatever the machine does over seconds reaches the variants' samples of a cell alike. False
// when the sweep ends with it.
bool runRoundTakingTurns(const std::vector<RoundProgram>& programs, const std::vector<size_t>& order,
                         RoundRequest request, const std::vector<std::string>& round_names,
                         std::vector<SweepResult>& results) {
  request.turns = true;
  std::vector<std::unique_ptr<RunningRound>> rounds;
  std::vector<bool> waiting;
  for (const RoundProgram& program : programs) {
    rounds.push_back(std::make_unique<RunningRound>(program, request));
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
    if (!takeRound(*rounds[p], rounds[p]->finish(), request, round_names[p], results[p])) go_on = false;
  }
  return go_on;
}

}  // namespace

RoundProgram thisProgram() { return {"", {executablePath()}}; }

int protocolOf(const RoundProgram& program, std::string& said) {
  ChildSettings settings = roundSettings(probe_limit_ms);
  settings.error_passed_through = false;  // said in the refusal, as part of what the variant answered
  settings.last_line = [](const std::string& line) { return line.rfind("protocol\t", 0) == 0; };
  RunningRound probe(program, probeRequest(), settings);
  const ChildOutcome outcome = probe.finish();
  said = !outcome.started ? "could not be started: " + outcome.start_error
                          : describeEnd(outcome, probe.settings()) + whatItSaid(outcome, probe.listener());
  return probe.listener().protocol();
}

namespace {

// The cells whose first call builds kernels: every device operation's.
std::vector<CellTask> kernelTasks(const RoundRequest& request) {
  std::vector<CellTask> tasks;
  for (const CellTask& task : allTasks(request)) {
    if (task.device != on_processor && !isTransfer(task.operation)) tasks.push_back(task);
  }
  return tasks;
}

// One process that makes the first call of each of `request`'s tasks.
void runKernelRound(const RoundProgram& program, RoundRequest request, SweepResult& result,
                    std::vector<KernelBuild>* builds) {
  request.kernels_only = true;
  SweepResult built;
  ChildSettings settings = roundSettings(silenceLimitMs(request));
  settings.error_passed_through = false;  // said after it, without the compiler's notes
  RunningRound round(program, encodeRequest(request), settings);
  const ChildOutcome outcome = round.finish();
  std::cerr << withoutCompilerNotes(outcome.error_output) << std::flush;
  takeRound(round, outcome, request, "building the kernels", built);
  if (builds != nullptr) builds->insert(builds->end(), built.builds.begin(), built.builds.end());
  // Failures here are the cells' own, and the rounds will meet them again; a stop is a stop.
  if (!built.complete || signals::stopRequested() != 0) result.complete = false;
}

}  // namespace

std::int64_t buildKernels(const RoundProgram& program, RoundRequest request, SweepResult& result) {
  request.tasks = kernelTasks(request);
  if (request.tasks.empty()) return 0;
  const std::int64_t started = systemMonotonicNs();
  runKernelRound(program, request, result, nullptr);
  return systemMonotonicNs() - started;
}

// A cell at a time, each in a process of its own: in one process, the kernels a cell built are
// in memory for every later cell of the same operation.
bool measureBuildCosts(const RoundProgram& program, const RoundRequest& request, SweepResult& result,
                       std::vector<KernelBuild>& cold, std::vector<KernelBuild>& warm) {
  for (const CellTask& task : kernelTasks(request)) {
    const ScratchFolder caches("filterbench-kernel-caches");
    RoundRequest building = request;
    building.kernel_caches = caches.path();
    building.tasks = {task};
    runKernelRound(program, building, result, &cold);
    if (!result.complete) return false;
    runKernelRound(program, building, result, &warm);
    if (!result.complete) return false;
  }
  return true;
}

void attachBuildCosts(const std::vector<KernelBuild>& cold, const std::vector<KernelBuild>& warm, SweepResult& result) {
  auto find = [](const std::vector<KernelBuild>& builds, const CellKey& key) -> const KernelBuild* {
    for (const KernelBuild& build : builds) {
      if (build.key() == key) return &build;
    }
    return nullptr;
  };
  for (Cell& cell : result.cells) {
    const KernelBuild* from_empty = find(cold, cell.key());
    const KernelBuild* from_filled = find(warm, cell.key());
    if (from_empty == nullptr || from_filled == nullptr) continue;
    cell.build_cold_ns = from_empty->ns;
    cell.build_warm_ns = from_filled->ns;
  }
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
    request.expected_after_ns = std::max<std::int64_t>(
        0, request.expected_after_ns * static_cast<std::int64_t>(programs.size()) - request.expected_round_ns);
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
    overhead_ns =
        (overhead_ns * (r - 1) + std::max<std::int64_t>(0, took - cells_cost) / static_cast<double>(programs.size())) /
        r;
    if (!go_on) break;
    if (after_round) {
      std::int64_t next_ns = 0;
      after_round(r, took,
                  static_cast<std::int64_t>(programs.size()) *
                      expectedRemainingNs(cells, planningView(results), plan, overhead_ns, next_ns));
    }
  }
  for (SweepResult& result : results) finishCells(cells, plan, request, result);
}

}  // namespace sweep
}  // namespace filterbench
