// The steps a sweep and an A/B run share.
#include "sweep/commands/preparation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "blocks/clock.h"
#include "blocks/control.h"
#include "process/allocator.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "sweep/commands/steps.h"
#include "sweep/measure/context.h"
#include "sweep/output/chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_json.h"
#include "sweep/output/table.h"
#include "sweep/results/record_json.h"
#include "sweep/results/statistics.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// `pictures`: every picture the sweep will read, the generated ones too, made or not.
void checkOutputs(const Options& options, const std::vector<std::string>& pictures, const std::string& store) {
  // The cheap check of the name comes first, then whether each output can be written, then whether
  // this chart can be drawn at all. All three run before a picture is loaded, so a sweep never
  // ends with nowhere to put its results.
  const std::string& chart = options.outputs.chart;
  if (!chart.empty() && !isChartFile(chart)) {
    throw Problem("cannot draw " + chart + ": a chart is .svg or .png, and its name says which. Nothing was measured.",
                  status_usage);
  }
  // The pictures are passed as inputs, so an output that would land on one of them is refused
  // while the picture is still intact.
  refuseUnwritableOutputs(options.outputs.paths(), pictures, store, "Nothing was measured.");
  if (!chart.empty()) {
    const std::string why = whyChartCannotBeDrawn(chart);
    if (!why.empty()) throw Problem(why + " Nothing was measured.");
  }
}

}  // namespace

// The order matters: the paths are worked out without loading anything, the outputs are checked
// against them, the store is opened, and only then are pictures and devices read. Each step that
// throws leaves the later, slower ones undone.
Prepared prepare(const Options& options) {
  const PicturePaths paths = picturePaths(options.pictures, options.sizes);
  Prepared prepared;
  // Stays empty without --store, and the clash check then gets no store to compare the outputs
  // with.
  const std::string store_path = options.store.given ? options.store.resolved() : "";
  checkOutputs(options, paths.paths, store_path);
  // A store that cannot take the sweep is found before anything is measured.
  if (options.store.given) {
    try {
      // Opened for writing here and held in the result, so the same open store can take the sweep
      // at the end.
      prepared.store.reset(new Store(store_path, Store::Access::write));
    } catch (const Problem& problem) {
      // Thrown again with the same status, so the exit status still tells a usage mistake from a
      // failure; only the sentence about measuring is added.
      throw Problem(std::string(problem.what()) + ". Nothing was measured.", problem.status());
    }
  }
  prepared.pictures = loadPictures(paths);
  // A sweep that does not want the gpu leaves the devices empty, and measureRounds then skips the
  // kernel builds.
  if (options.settings.wants("gpu")) prepared.devices = chooseDevices(options.device);
  return prepared;
}

RoundRequest roundRequest(const Options& options, const Prepared& prepared, const std::vector<std::string>& paths) {
  RoundRequest request;
  // The caller chooses the paths the rounds read, while the descriptions come from the loaded
  // pictures. Both lists must be in the same order.
  request.picture_paths = paths;
  for (const LoadedPicture& picture : prepared.pictures) request.pictures.push_back(picture.description);
  request.on_cpu = options.settings.wants("cpu");
  request.devices = prepared.devices.indices;
  for (const Device& device : prepared.devices.described) request.device_labels.push_back(device.label);
  request.settings = options.settings;
  // Setting the lowest bit makes a drawn seed odd and so never 0: a drawn 6 becomes 7, and 7 stays
  // 7. A seed the user gave is passed on unchanged, even or odd.
  if (!options.seed_given) request.settings.seed = std::random_device{}() | 1;
  // Progress is meant for someone watching a terminal; with standard error sent to a file or a
  // pipe it is left out.
  request.show_progress = !options.quiet && isatty(STDERR_FILENO);
  request.sweep_started_ns = systemMonotonicNs();
  return request;
}

// The result as it starts: the context the sweep runs in, its settings and pictures.
SweepResult startResult(const Prepared& prepared, const RoundRequest& request, const std::string& label, int argc,
                        char** argv) {
  SweepResult result;
  const char* device_setting = std::getenv("OPENCV_OPENCL_DEVICE");
  // Taken before any round runs, as the counterpart of the state measureRounds reads after the
  // last one; load and wake time are kept from both ends.
  const MachineState before = machineState();
  result.context = collectContext(argc, argv, prepared.devices.described);
  result.context.allocator = describeAllocator(allocatorSetting(request.settings.allocator));
  result.context.controls_version = ProcessorControl::version;
  result.context.kernel = before.kernel;
  result.context.governor = before.governor;
  result.context.threads_per_core = before.threads_per_core;
  result.context.boost = before.boost;
  result.context.cpu_mhz = before.cpu_mhz;
  result.context.load_before = before.load;
  result.context.wake_before_ns = before.wake_to_run_ns;
  // An unset variable gives a null pointer, which must not be assigned to a string, so the field
  // then keeps its initial value.
  if (device_setting != nullptr) result.context.opencl_device_setting = device_setting;
  // Taken from the request and not from the options, because only the request holds the seed that
  // was drawn.
  result.settings = request.settings;
  result.pictures = request.pictures;
  result.label = label;
  return result;
}

void takeInEarlierSweeps(const Store& store, SweepResult& result) {
  constexpr int most_sweeps = 20;  // the newest: older ones say less of the machine as it is now
  for (Cell& cell : result.cells) {
    const std::vector<double> figures = store.earlierFigures(result, cell, most_sweeps);
    // With too few earlier sweeps the cell is left exactly as it was, without a spread between
    // sweeps.
    if (static_cast<int>(figures.size()) < min_earlier_sweeps) continue;
    cell.earlier_sweeps = static_cast<int>(figures.size());
    cell.between_sweeps_log_half = predictionLogHalfWidth(figures);
    // Called after both fields above are set, so that the cell's figures are finished with the
    // earlier sweeps in them.
    cell.finish(result.settings.targetFraction());
  }
  // The comparisons rest on the cells, which may just have changed, so they are derived again once
  // every cell is done.
  deriveComparisons(result);
}

// The first match wins: a stop hides failures, and failures hide a wrong result. A stop by SIGINT,
// signal 2, gives 128 + 2 = 130, as shells report it.
int exitStatus(const SweepResult& result) {
  // A stop while the outputs were written (gnuplot drawing, say) is a stop too.
  if (!result.complete || signals::stopRequested() != 0) return 128 + signals::stopRequested();
  if (!result.failures.empty()) return status_failed;
  if (result.anyDisagreement()) return status_wrong_result;
  return 0;
}

std::string signalName(int signal_number) { return signals::nameOf(signal_number); }

// A sweep whose cells may take longer than this in all says so before it starts.
constexpr double long_sweep_s = 3600;

void announcePlan(const RoundRequest& request, bool until_verdicts) {
  const SweepSettings& settings = request.settings;
  const size_t pictures = request.picture_paths.size();
  const size_t cells = allTasks(request).size();
  const std::string goal = until_verdicts
                               ? "until each cell's verdict is decided"
                               : "until each cell's interval is within +-" + fixed(settings.precision_percent, 1) + "%";
  const std::string rounds =
      settings.max_rounds > settings.rounds
          ? std::to_string(settings.rounds) + " to " + std::to_string(settings.max_rounds) + " rounds, " + goal
          : plural(settings.rounds, "round");
  std::string line = "measuring " + plural(static_cast<int>(cells), "cell") + " (" +
                     plural(static_cast<int>(pictures), "picture") + ") in " + rounds;
  // A limit of 0 means none, for a cell's time here and for the whole sweep's below.
  line += settings.max_time_s > 0 ? "; at most " + seconds(settings.max_time_s) + " of each cell's own time"
                                  : "; no time limit, so as long as --max-samples takes";
  if (settings.max_sweep_time_s > 0) line += ", and " + duration(settings.max_sweep_time_s) + " for the whole sweep";
  say(line);
  for (const std::string& skipped : settings.skippedLines()) say("not measured: " + skipped);
  // A scan multiplies the cells: what their limits allow in all is said before it starts.
  const double cells_allow_s = settings.max_time_s * static_cast<double>(cells);
  // The smaller of the two limits, where the sweep has one. 400 cells of 10 s allow 4000 s; a
  // sweep limit of 1800 s brings that down to 1800.
  const double allowed_s = settings.max_sweep_time_s > 0 && settings.max_sweep_time_s < cells_allow_s
                               ? settings.max_sweep_time_s
                               : cells_allow_s;
  // Without a limit on each cell there is no total to warn of. 400 cells x 10 s = 4000 s is above
  // 3600 and is announced; 300 cells come to 3000 s and are not.
  if (settings.max_time_s > 0 && cells_allow_s > long_sweep_s) {
    say("the cells' limits allow up to " + duration(cells_allow_s) + " in all (" + std::to_string(cells) + " cells x " +
        seconds(settings.max_time_s) + ")" +
        (settings.max_sweep_time_s > 0
             ? "; --max-sweep-time ends it after " + duration(allowed_s) +
                   (settings.max_sweep_time_s < cells_allow_s ? ", so cells may stop short of their goal" : "")
             : "; --max-sweep-time limits the whole sweep") +
        ". Round 1 says what to expect.");
  }
}

// `programs` and `results` run in parallel: program p measures into result p, so both must have
// the same length. Every result gets its closing state below, even when no round ran.
void measureRounds(const std::vector<RoundProgram>& programs, const RoundRequest& request, bool quiet,
                   std::vector<SweepResult>& results, double verdict_threshold) {
  if (!request.devices.empty()) {
    if (!quiet)
      say("building the devices' OpenCL kernels once, untimed, so that every round's first call loads them ...");
    std::int64_t took = 0;
    // Ends at the first result that is no longer complete, so a stop during one program's build
    // keeps the next from starting.
    for (size_t p = 0; p < programs.size() && results[p].complete; ++p)
      took += buildKernels(programs[p], request, results[p]);
    if (!quiet) say("... built in " + fixed(static_cast<double>(took) / 1e9, 1) + " s");
  }
  // Sized for every program even when nothing is measured, because the loop at the end indexes
  // both by program.
  std::vector<std::vector<KernelBuild>> cold(programs.size()), warm(programs.size());
  if (request.settings.build_costs && !request.devices.empty()) {
    if (!quiet) {
      say("measuring what building the kernels costs a fresh process, from empty caches and from warm ones, a "
          "device cell at a time ...");
    }
    for (size_t p = 0; p < programs.size() && results[p].complete; ++p)
      measureBuildCosts(programs[p], request, results[p], cold[p], warm[p]);
  }
  signals::setErrorLineOpen(request.show_progress);
  // After the first round the sweep knows what its cells cost, and says what to expect.
  auto after_round = [quiet](int round, std::int64_t took_ns, std::int64_t left_ns) {
    // Speaks once, after round 1, and only when there is time left to estimate.
    if (quiet || round != 1 || left_ns <= 0) return;
    say("round 1 took " + duration(static_cast<double>(took_ns) / 1e9) + "; the rounds after it should take about " +
        duration(static_cast<double>(left_ns) / 1e9) + " (fewer where cells reach the goal sooner)");
  };
  // One incomplete result keeps all programs from running, since the rounds take them together.
  const bool started = std::all_of(results.begin(), results.end(), [](const SweepResult& r) { return r.complete; });
  if (started) runRounds(programs, request, results, after_round, verdict_threshold);
  signals::setErrorLineOpen(false);
  const MachineState after = machineState();
  for (SweepResult& result : results) {
    result.context.load_after = after.load;
    result.context.wake_after_ns = after.wake_to_run_ns;
    // A stop while one variant built its kernels leaves the others unstarted: stopped as well.
    if (signals::stopRequested() != 0) result.complete = false;
    if (!result.complete) result.stopped_by = signalName(signals::stopRequested());
    // The position of this result in the vector, found from its address; it holds only while the
    // loop goes by reference over contiguous elements.
    const size_t p = static_cast<size_t>(&result - results.data());
    attachBuildCosts(cold[p], warm[p], result);
    deriveComparisons(result);
  }
}

namespace {

// `name` in the folder of the first output written to a file, else in the working folder.
std::string besideOutputs(const std::vector<std::string>& outputs, const std::string& name) {
  // Unnamed outputs and standard output have no folder and are passed over. For "out/run.json" the
  // slash is at 3, so the first 4 characters, "out/", go before `name`.
  for (const std::string& output : outputs) {
    if (output.empty() || output == "-") continue;
    const size_t slash = output.rfind('/');
    return slash == std::string::npos ? name : output.substr(0, slash + 1) + name;
  }
  return name;
}

}  // namespace

bool keepInStore(const Options& options, Store* store, const SweepResult& result, const std::string& what) {
  // No store asked for, or no cell to keep, counts as success: nothing was lost.
  if (store == nullptr || result.cells.empty()) return true;
  try {
    const std::int64_t id = store->add(result, options.outputs.paths());
    say((what.empty() ? "" : what + ": ") + "stored as @" + std::to_string(id) +
        (result.complete ? "" : ", marked incomplete"));
    return true;
  } catch (const Problem& problem) {
    // Beside the store's file; a server's store beside the sweep's own outputs. Never over
    // another file: an A/B run's variants that fail in the same second keep a file each.
    const std::string unstored = ".unstored-" + std::to_string(std::time(nullptr)) + ".json";
    // Made once, as both attempts to keep the sweep write the same text.
    const std::string content = dumped(toJson(result), 1) + "\n";
    std::string kept;
    std::string why_not_kept = writeNewFile(
        store->onServer() ? besideOutputs(options.outputs.paths(), "filterbench" + unstored) : store->path() + unstored,
        content, kept);
    // The second try is in the working folder, for when the first place cannot be written, as with
    // a store in a read-only folder. If this fails too, its reason is the one reported.
    if (!why_not_kept.empty()) why_not_kept = writeNewFile("filterbench" + unstored, content, kept);
    say((what.empty() ? std::string("the sweep") : what) + " was not stored: " + problem.what() +
        (why_not_kept.empty() ? ". It was kept in " + kept + "; store it later with: filterbench-sweep import " +
                                    shellWord(kept) + " --store " + shellWord(store->path()) +
                                    (store->passwordLeftOut() ? " (its password from PGPASSWORD or ~/.pgpass)" : "")
                              : ". It could not be kept in a file either (" + why_not_kept + ")"));
    // False even when the sweep was kept in a file, since the store the user asked for does not
    // have it.
    return false;
  }
}

}  // namespace sweep
}  // namespace filterbench
