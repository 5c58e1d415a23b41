// The sweep as a command: a pipeline from the command line to the outputs and the status.
#include "sweep/commands/sweep_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "console/clock.h"
#include "gpu/gpu.h"
#include "process/allocator.h"
#include "process/executable.h"
#include "process/picture_file.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "sweep/commands/options.h"
#include "sweep/commands/sweep_options.h"
#include "sweep/measure/context.h"
#include "sweep/measure/devices.h"
#include "sweep/measure/pictures.h"
#include "sweep/measure/rounds.h"
#include "sweep/output/chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_csv.h"
#include "sweep/output/report_json.h"
#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

const char* const sweep_footer = R"(Examples:
  filterbench-sweep --json run.json --chart run.svg
      every picture, unit and operation; the table, the results and a chart
  filterbench-sweep --picture photo.jpg --units cpu --threads 1
      one picture on the processor, on one thread
  filterbench-sweep compare before.json after.json --fail-on-slower
      what changed between two sweeps; status 4 when anything got slower

Exit status: 0 results; 1 a failure (a picture, a device, a cell, a round, a
store, an output, or compared files with no cell in common); 2 wrong options,
clashing outputs or a file that is not a sweep's; 3 a device result differs
from the processor's; 4 compare --fail-on-slower found a slower cell;
129/130/131/143 stopped by SIGHUP/SIGINT/SIGQUIT/SIGTERM.

With --json - or --csv - the file goes to standard output and the table to
standard error. The manual: man filterbench-sweep when installed, or
man docs/man/filterbench-sweep.1 in the source tree.)";

namespace {

int listDevices() {
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices();
  if (devices.empty()) {
    std::cout << "No OpenCL device found. Install an OpenCL driver for your GPU (see the README), or "
                 "pocl-opencl-icd for OpenCL on the processor."
              << std::endl;
    return std::cout ? 0 : status_failed;
  }
  Table table({"#", "platform", "device", "kind", "vendor", "driver", "compute units", "global memory",
               "largest buffer"},
              {true, false, false, false, false, false, true, true, true});
  for (size_t i = 0; i < devices.size(); ++i) {
    const gpu::DeviceInfo& device = devices[i];
    table.add({std::to_string(i), device.platform, device.name, device.kind, device.vendor, device.driver,
               std::to_string(device.compute_units), gibibytes(device.global_memory),
               gibibytes(device.max_allocation)});
  }
  table.write(std::cout, false);
  std::cout << "\nChoose one with --device (OPENCV_OPENCL_DEVICE syntax, e.g. :GPU:0 or :CPU:), or all with "
               "--device all."
            << std::endl;
  return std::cout ? 0 : status_failed;
}

// `pictures`: every picture the sweep will read, the generated ones too, made or not.
void checkOutputs(const Options& options, const std::vector<std::string>& pictures, const std::string& store) {
  const std::string& chart = options.outputs.chart;
  if (!chart.empty() && !isChartFile(chart)) {
    throw Problem("cannot draw " + chart + ": a chart is .svg or .png, and its name says which. Nothing was measured.",
                  status_usage);
  }
  const std::string clash = whyOutputsClash(options.outputs.paths(), pictures, store);
  if (!clash.empty()) throw Problem(clash + ". Nothing was measured.", status_usage);
  for (const std::string& path : options.outputs.paths()) {
    if (path.empty()) continue;
    const std::string why = whyNotWritable(path);
    if (!why.empty()) throw Problem("cannot write " + path + ": " + why + ". Nothing was measured.");
  }
  if (!chart.empty()) {
    const std::string why = whyChartCannotBeDrawn(chart);
    if (!why.empty()) throw Problem(why + " Nothing was measured.");
  }
}

// What the sweep measures, read and chosen before anything is measured.
struct Prepared {
  std::vector<LoadedPicture> pictures;
  ChosenDevices devices;
  std::unique_ptr<Store> store;
};

Prepared prepare(const Options& options) {
  const std::vector<std::string> paths = picturePaths(options.pictures);
  Prepared prepared;
  const std::string store_path = options.store.given ? options.store.resolved() : "";
  checkOutputs(options, paths, store_path);
  // A store that cannot take the sweep is found before anything is measured.
  if (options.store.given) {
    try {
      prepared.store.reset(new Store(store_path, Store::Access::write));
    } catch (const Problem& problem) {
      throw Problem(std::string(problem.what()) + ". Nothing was measured.", problem.status());
    }
  }
  prepared.pictures = loadPictures(paths, options.pictures.empty());
  if (options.settings.wants("gpu")) prepared.devices = chooseDevices(options.device);
  return prepared;
}

RoundRequest roundRequest(const Options& options, const Prepared& prepared, const std::vector<std::string>& paths) {
  RoundRequest request;
  request.picture_paths = paths;
  for (const LoadedPicture& picture : prepared.pictures) request.pictures.push_back(picture.description);
  request.on_cpu = options.settings.wants("cpu");
  request.devices = prepared.devices.indices;
  for (const Device& device : prepared.devices.described) request.device_labels.push_back(device.label);
  request.settings = options.settings;
  if (!options.seed_given) request.settings.seed = std::random_device{}() | 1;
  request.show_progress = !options.quiet && isatty(STDERR_FILENO);
  request.sweep_started_ns = systemMonotonicNs();
  return request;
}

// The result as it starts: the context the sweep runs in, its settings and pictures.
SweepResult startResult(const Prepared& prepared, const RoundRequest& request, const std::string& label, int argc,
                        char** argv) {
  SweepResult result;
  const char* device_setting = std::getenv("OPENCV_OPENCL_DEVICE");
  const MachineState before = machineState();
  result.context = collectContext(argc, argv, prepared.devices.described);
  result.context.allocator = describeAllocator(request.settings.allocator == "system" ? AllocatorSetting::system
                                                                                      : AllocatorSetting::fixed);
  result.context.kernel = before.kernel;
  result.context.governor = before.governor;
  result.context.cpu_mhz = before.cpu_mhz;
  result.context.load_before = before.load;
  if (device_setting != nullptr) result.context.opencl_device_setting = device_setting;
  result.settings = request.settings;
  result.pictures = request.pictures;
  result.label = label;
  return result;
}

int exitStatus(const SweepResult& result) {
  // A stop while the outputs were written (gnuplot drawing, say) is a stop too.
  if (!result.complete || signals::stopRequested() != 0) return 128 + signals::stopRequested();
  if (!result.failures.empty()) return status_failed;
  if (result.anyDisagreement()) return status_wrong_result;
  return 0;
}

std::string signalName(int signal_number) {
  const char* description = strsignal(signal_number);
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                     : signal_number == SIGHUP  ? "SIGHUP"
                     : signal_number == SIGQUIT ? "SIGQUIT"
                                                : "a signal";
  return name + std::string(" (") + (description != nullptr ? description : "") + ")";
}

std::string markdownReport(const SweepResult& result, bool wide) {
  std::ostringstream markdown;
  ReportStyle style;
  style.markdown = true;
  style.wide = wide;
  writeReport(markdown, result, style);
  return markdown.str();
}

bool writeOutputs(const Options& options, const SweepResult& result) {
  const SweepOutputs& outputs = options.outputs;
  if (!result.complete && result.cells.empty()) {
    // Empty files would replace what the user had, a previous sweep's results perhaps.
    if (outputs.any()) say("stopped before any cell was complete: no file was written, and files that were there are as they were");
    return true;
  }
  bool written = true;
  auto writeFile = [&](const std::string& path, const std::function<std::string()>& content) {
    if (path.empty()) return;
    const std::string why = writeWhole(path, content());
    if (!why.empty()) {
      say(path + ": " + why);
      written = false;
    }
  };
  writeFile(outputs.json, [&] { return toJson(result).dump(1) + "\n"; });
  writeFile(outputs.csv, [&] {
    std::ostringstream csv;
    writeCsv(csv, result);
    return csv.str();
  });
  writeFile(outputs.markdown, [&] { return markdownReport(result, options.wide); });
  if (!outputs.chart.empty()) {
    const std::string why = drawChart(result, outputs.chart);
    if (!why.empty() && signals::stopRequested() != 0) {
      say("the chart " + outputs.chart + " was not drawn: stopped by " + signalName(signals::stopRequested()));
    } else if (!why.empty()) {
      say(why);
      written = false;
    }
  }
  return written;
}

// What the sweep is about to do.
void announcePlan(const RoundRequest& request) {
  const SweepSettings& settings = request.settings;
  const size_t pictures = request.picture_paths.size();
  const size_t cells = allTasks(request).size();
  const std::string rounds = settings.max_rounds > settings.rounds
                                 ? std::to_string(settings.rounds) + " to " + std::to_string(settings.max_rounds) +
                                       " rounds, until each cell's interval is within +-" +
                                       fixed(settings.precision_percent, 1) + "%"
                                 : plural(settings.rounds, "round");
  std::string line = "measuring " + plural(static_cast<int>(cells), "cell") + " (" +
                     plural(static_cast<int>(pictures), "picture") + ") in " + rounds;
  line += settings.max_time_s > 0 ? "; at most " + seconds(settings.max_time_s) + " of each cell's own time"
                                  : "; no time limit, so as long as --max-samples takes";
  say(line);
}

void warnOfUnstableCells(const SweepResult& result) {
  int unstable = 0;
  double widest = 1;
  for (const Cell& cell : result.cells) {
    if (!cell.unstable) continue;
    ++unstable;
    widest = std::max(widest, cell.round_spread);
  }
  if (unstable == 0 || unstable * 5 < static_cast<int>(result.cells.size())) return;
  say(std::to_string(unstable) + " of " + std::to_string(result.cells.size()) +
      " cells are unstable: their rounds disagree beyond the rounds' own intervals, by up to " +
      fixed(100 * (widest - 1), 0) + "% between the fastest and the slowest round, and kept their intervals wider "
      "than the goal. The machine's speed changed during the sweep; an idle machine, or more rounds "
      "(--max-rounds), make the figures firmer.");
}

// Cells that left the rounds with fewer samples than --min-samples asked for, and why.
void warnOfFewSamples(const SweepResult& result) {
  int short_of = 0;
  for (const Cell& cell : result.cells) {
    if (cell.summary.n < result.settings.min_samples && cell.stopped_by != StopReason::failed) ++short_of;
  }
  if (short_of == 0 || !result.complete) return;
  say(plural(short_of, "cell") + " took fewer samples than --min-samples " +
      std::to_string(result.settings.min_samples) + ": their time (--max-time) or rounds (--max-rounds) ran out first");
}

void measure(const RoundRequest& request, bool quiet, SweepResult& result) {
  if (!request.devices.empty()) {
    if (!quiet) say("building the devices' OpenCL kernels once, untimed, so that every round's first call loads them ...");
    const std::int64_t took = buildKernels(executablePath(), request, result);
    if (!quiet) say("... built in " + fixed(static_cast<double>(took) / 1e9, 1) + " s");
  }
  signals::setErrorLineOpen(request.show_progress);
  // After the first round the sweep knows what its cells cost, and says what to expect.
  auto after_round = [quiet](int round, std::int64_t took_ns, std::int64_t left_ns) {
    if (quiet || round != 1 || left_ns <= 0) return;
    say("round 1 took " + duration(static_cast<double>(took_ns) / 1e9) + "; the rounds after it should take about " +
        duration(static_cast<double>(left_ns) / 1e9) + " (fewer where cells reach the goal sooner)");
  };
  if (result.complete) runRounds(executablePath(), request, result, after_round);
  signals::setErrorLineOpen(false);
  result.context.load_after = machineState().load;
  if (!result.complete) result.stopped_by = signalName(signals::stopRequested());
  deriveComparisons(result);
}

// The report as the user asked for it, within the width of the terminal it goes to.
ReportStyle reportStyle(const Options& options, int fd) {
  ReportStyle style;
  style.markdown = options.format == "markdown";
  style.wide = options.wide;
  const int columns = terminalColumns(fd);
  style.width = columns > 0 ? columns : 80;
  return style;
}

// The files, what needs saying and the table, which ends on the answer; the status.
int report(const Options& options, const SweepResult& result) {
  const bool files_written = writeOutputs(options, result);
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) say("WRONG RESULT: " + check.size + " " + check.operation + " on " + check.device + ": " + check.describe());
  }
  warnOfUnstableCells(result);
  warnOfFewSamples(result);
  // With a file on standard output the table goes to standard error, so the file stays whole.
  const bool output_on_stdout = options.outputs.onStandardOutput();
  std::ostream& table_out = output_on_stdout ? std::cerr : std::cout;
  writeReport(table_out, result, reportStyle(options, output_on_stdout ? STDERR_FILENO : STDOUT_FILENO));
  if (!table_out) {
    say("cannot write the table to standard output" + std::string(files_written ? "; the files were written" : ""));
    // A hang-up takes the terminal with it: still a stop, not a failure.
    return signals::stopRequested() != 0 ? exitStatus(result) : status_failed;
  }
  const int status = exitStatus(result);
  return status == 0 && !files_written ? status_failed : status;
}

// Appends the sweep to the store, as the last of its outputs; false when it could not, and the
// sweep is then kept in a file beside the store, to be imported later.
bool keepInStore(const Options& options, Store* store, const SweepResult& result) {
  if (store == nullptr || result.cells.empty()) return true;
  try {
    const std::int64_t id = store->add(result, options.outputs.paths());
    say("stored as @" + std::to_string(id) + (result.complete ? "" : ", marked incomplete"));
    return true;
  } catch (const Problem& problem) {
    std::string kept = store->path() + ".unstored-" + std::to_string(std::time(nullptr)) + ".json";
    std::string why_not_kept = writeWhole(kept, toJson(result).dump(1) + "\n");
    if (!why_not_kept.empty()) {
      kept = "filterbench-unstored-" + std::to_string(std::time(nullptr)) + ".json";
      why_not_kept = writeWhole(kept, toJson(result).dump(1) + "\n");
    }
    say(std::string("the sweep was not stored: ") + problem.what() +
        (why_not_kept.empty() ? ". It was kept in " + kept + "; store it later with: filterbench-sweep import " + kept +
                                    " --store " + store->path()
                              : ". It could not be kept in a file either (" + why_not_kept + ")"));
    return false;
  }
}

int runSweep(const Options& options, int argc, char** argv) {
  const SweepSettings& settings = options.settings;
  setAllocator(settings.allocator == "system" ? AllocatorSetting::system : AllocatorSetting::fixed);
  if (!options.device.empty() && options.device != "all") setenv("OPENCV_OPENCL_DEVICE", options.device.c_str(), 1);
  if (options.list_devices) return listDevices();
  Options used = options;
  used.settings.threads = useThreads(settings.threads);
  Prepared prepared;
  PicturesForRounds for_rounds;
  RoundRequest request;
  SweepResult result;
  try {
    prepared = prepare(used);
    signals::takeOverStopSignals();
    request = roundRequest(used, prepared, for_rounds.pathsFor(prepared.pictures));
    result = startResult(prepared, request, options.label, argc, argv);
    result.settings.threads = settings.threads;  // as asked; the context has what OpenCV uses
  } catch (const CodecsUnavailable& missing) {
    say("cannot load OpenCV's image codecs (the plugin libfilterbench_imread.so): rebuild (scripts/build.sh) or "
        "reinstall the package. Nothing was measured. Tried:" + visible(missing.tried(), 2000));
    return status_failed;
  }
  if (!options.quiet) announcePlan(request);
  measure(request, options.quiet, result);
  const int status = report(options, result);
  return keepInStore(options, prepared.store.get(), result) || status != 0 ? status : status_failed;
}

}  // namespace

DeclaredCommand declareSweep(CLI::App& app) {
  auto options = std::make_shared<Options>();
  addSweepOptions(app, *options);
  return {[&app, options] { checkSweepOptions(app, *options); },
          [options](int argc, char** argv) { return runSweep(*options, argc, argv); }};
}

}  // namespace sweep
}  // namespace filterbench
