// The fleet command: the store read a machine at a time, then written as text, JSON or a page.
#include "sweep/commands/fleet_command.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

#include "process/resource_use.h"
#include "process/standard_streams.h"
#include "sweep/commands/steps.h"
#include "sweep/exit_status.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_fleet.h"
#include "sweep/parallel.h"
#include "sweep/results/record_json.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

const char* const fleet_footer = R"(Examples:
  filterbench-sweep fleet                       every machine of your store
  filterbench-sweep fleet --store team.db --html fleet.html
  filterbench-sweep fleet --json - | jq '.machines[].summary'

A machine is a fingerprint: the processor, cores, governor and boost, the kernel, OpenCV's build,
the allocator and each device with its driver (see compare). A driver update starts another.
Exit status: 0 shown; 1 an empty store or an output that cannot be written; 2 a wrong option,
or a file that is not a store (or a damaged one).)";

namespace {

struct FleetOptions {
  StoreOption store;
  std::string json;
  std::string html;
  double threshold_percent = 0;
};

// Each cell's steps of its own, by the cell.
using CellSteps = std::map<HistoryKey, std::vector<CellStep>>;

// The threads that read the store at once, each on a connection of its own. A file's readers
// work on the processors; a server's wait for its rows most of the time, and more of them keep
// it busy (measured on 2 cores: 4 read in 0.6 times the time of 2).
int readerThreads(const Store& store) {
  return std::min(16, store.onServer() ? std::max(4, 2 * usableCores()) : usableCores());
}

// The steps of every history the machines' newest sweeps' cells have, from one read of the
// store: the machines share the cells' histories.
CellSteps stepsOfCells(const Store& store, const std::vector<std::vector<HistoryKey>>& cells, double least_change,
                       const SweepsById& sweeps) {
  std::vector<HistoryKey> keys;
  for (const std::vector<HistoryKey>& of_sweep : cells) {
    for (const HistoryKey& key : of_sweep) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  }
  std::vector<std::vector<CellStep>> found = store.stepsOfHistories(keys, least_change, sweeps, readerThreads(store));
  CellSteps steps;
  for (size_t k = 0; k < keys.size(); ++k) steps[keys[k]] = std::move(found[k]);
  return steps;
}

// The steps beyond the noise on the machine's own history lines of the newest sweep's cells, each
// against the level before it on its line.
std::vector<FleetStep> stepsOf(const FleetMachine& machine, const std::vector<HistoryKey>& cells,
                               const CellSteps& steps_of_cells) {
  std::vector<FleetStep> steps;
  for (const HistoryKey& cell : cells) {
    for (const CellStep& step : steps_of_cells.at(cell)) {
      if (step.sweep->fingerprint != machine.fingerprint) continue;
      steps.push_back(
          {step.sweep->id, step.sweep->date, std::get<0>(cell), std::get<1>(cell), std::get<2>(cell), step.ratio});
    }
  }
  std::sort(steps.begin(), steps.end(), [](const FleetStep& a, const FleetStep& b) { return a.sweep_id < b.sweep_id; });
  return steps;
}

// Each machine's newest sweep's answer, as the store kept it; one it kept none of (a sweep stored
// by another version) read whole and its figures made again from its samples, on every
// processor at once.
std::vector<SweepAnswer> newestAnswers(const Store& store, const std::vector<StoredMachine>& machines) {
  std::vector<SweepAnswer> answers(machines.size());
  std::vector<StoredDocument> documents;
  std::vector<size_t> derived;
  for (size_t m = 0; m < machines.size(); ++m) {
    if (store.answer(machines[m].newest, answers[m])) continue;
    documents.push_back(store.document(machines[m].newest));
    derived.push_back(m);
  }
  onThreads(usableCores(), documents.size(),
            [&](size_t at) { answers[derived[at]] = answerOf(store.read(documents[at])); });
  return answers;
}

Fleet readFleet(const Store& store, double least_change) {
  Fleet fleet;
  fleet.store = store.path();
  const SweepsById sweeps = store.sweepsById(readerThreads(store));
  const std::vector<StoredMachine> machines = store.machines(sweeps);
  std::vector<SweepAnswer> answers = newestAnswers(store, machines);
  std::vector<std::vector<HistoryKey>> cells;
  for (const StoredMachine& machine : machines) cells.push_back(store.cellsOf(machine.newest));
  const CellSteps steps = stepsOfCells(store, cells, least_change, sweeps);
  for (size_t m = 0; m < machines.size(); ++m) {
    const StoredMachine& stored = machines[m];
    FleetMachine machine;
    machine.fingerprint = stored.fingerprint;
    machine.hosts = stored.hosts;
    machine.sweeps = stored.sweeps;
    machine.latest_id = stored.newest;
    machine.latest = std::move(answers[m]);
    const auto newest = sweeps.find(stored.newest);
    if (newest != sweeps.end()) machine.latest_label = newest->second->label;
    machine.steps = stepsOf(machine, cells[m], steps);
    fleet.sweeps += stored.sweeps;
    fleet.machines.push_back(std::move(machine));
  }
  return fleet;
}

int runFleet(const FleetOptions& options) {
  refuseUnwritableOutputs({options.json, options.html}, {}, options.store.resolved());
  const Store store(options.store.resolved(), Store::Access::read);
  const Fleet fleet = readFleet(store, options.threshold_percent / 100);
  if (fleet.machines.empty()) {
    say("the store " + store.path() + " holds no sweep: store some with --store, or import their files");
    return status_failed;
  }
  // Only one output may take standard output; the text goes to standard error beside it.
  const ReportTarget target = reportTarget(options.json == "-" || options.html == "-");
  std::ostream& out = target.out;
  writeFleetText(out, fleet, target.width);
  const bool written = writeOutputs({{options.json, [&] { return dumped(fleetJson(fleet), 1) + "\n"; }},
                                     {options.html, [&] { return fleetHtml(fleet); }}});
  return shownOn(out, "the fleet") && written ? 0 : status_failed;
}

}  // namespace

DeclaredCommand declareFleet(CLI::App& app) {
  auto options = std::make_shared<FleetOptions>();
  addStoreOption(app, options->store, "The store (default: the user's store)");
  app.add_option("--json", options->json, "Write the fleet as JSON (- for standard output)");
  app.add_option("--html", options->html, "Write the fleet as one self-contained HTML page (- for standard output)");
  addThreshold(app, options->threshold_percent,
               "Percent a cell's level must move, beyond the noise, to be counted a step");
  auto check = [&app, options] {
    readStoreOption(app, options->store);
    refuseEmptyName(app, "--json", options->json);
    refuseEmptyName(app, "--html", options->html);
    if (options->json == "-" && options->html == "-")
      throw CLI::ValidationError("--html", "- is standard output, where --json writes: give the page a file name");
  };
  return {check, [options](int, char**) { return runFleet(*options); }};
}

}  // namespace sweep
}  // namespace filterbench
