// The sweep as a command: a pipeline from the command line to the outputs and the status.
#include "sweep/commands/sweep_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include <opencv2/core.hpp>

#include "console/clock.h"
#include "gpu/gpu.h"
#include "process/allocator.h"
#include "process/executable.h"
#include "process/failure.h"
#include "process/picture_file.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "process/standard_streams.h"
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
namespace {

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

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
void checkOutputs(const Options& options, const std::vector<std::string>& pictures) {
  if (!options.chart_file.empty() && !isChartFile(options.chart_file)) {
    throw Refusal{"cannot draw " + options.chart_file + ": a chart is .svg or .png, and its name says which. Nothing was measured.",
                  status_usage};
  }
  const std::string clash =
      whyOutputsClash({options.json_file, options.csv_file, options.chart_file, options.markdown_file}, pictures);
  if (!clash.empty()) throw Refusal{clash + ". Nothing was measured.", status_usage};
  for (const std::string& path : {options.json_file, options.csv_file, options.chart_file, options.markdown_file}) {
    if (path.empty()) continue;
    const std::string why = whyNotWritable(path);
    if (!why.empty()) throw Refusal{"cannot write " + path + ": " + why + ". Nothing was measured."};
  }
  if (!options.chart_file.empty()) {
    const std::string why = whyChartCannotBeDrawn(options.chart_file);
    if (!why.empty()) throw Refusal{why + " Nothing was measured."};
  }
}

// What the sweep measures, read and chosen before anything is measured.
struct Prepared {
  std::vector<LoadedPicture> pictures;
  ChosenDevices devices;
};

Prepared prepare(const Options& options) {
  const std::vector<std::string> paths = picturePaths(options.pictures);
  checkOutputs(options, paths);
  Prepared prepared;
  prepared.pictures = loadPictures(paths, options.pictures.empty());
  if (options.wants(options.units, "gpu")) prepared.devices = chooseDevices(options.device);
  return prepared;
}

RoundPlan roundPlan(const Options& options) {
  RoundPlan plan;
  plan.min_rounds = options.rounds;
  plan.max_rounds = options.max_rounds;
  plan.min_samples = options.min_samples;
  plan.max_samples = options.max_samples;
  plan.first_samples = std::min(plan.first_samples, options.max_samples);
  plan.max_time_ns = static_cast<std::int64_t>(options.max_time_s * 1e9);
  plan.target_fraction = options.precision_percent / 100;
  return plan;
}

RoundRequest roundRequest(const Options& options, const Prepared& prepared, const std::vector<std::string>& paths) {
  RoundRequest request;
  request.picture_paths = paths;
  for (const LoadedPicture& picture : prepared.pictures) request.picture_names.push_back(picture.description.name);
  request.on_cpu = options.wants(options.units, "cpu");
  request.devices = prepared.devices.indices;
  for (const Device& device : prepared.devices.described) request.device_labels.push_back(device.label);
  request.operations = options.operations;
  request.rounds = options.max_rounds;
  request.seed = options.seed_given ? options.seed : std::random_device{}() | 1;
  request.threads = options.threads;
  request.allocator = options.allocator;
  request.show_progress = !options.quiet && isatty(STDERR_FILENO);
  request.sweep_started_ns = systemMonotonicNs();
  return request;
}

// The result as it starts: the context the sweep runs in, its settings and pictures.
SweepResult startResult(const Options& options, const Prepared& prepared, const RoundRequest& request, int argc,
                        char** argv) {
  SweepResult result;
  const char* device_setting = std::getenv("OPENCV_OPENCL_DEVICE");
  const MachineState before = machineState();
  result.context = collectContext(argc, argv, prepared.devices.described);
  result.context.allocator = describeAllocator(options.allocator == "system" ? AllocatorSetting::system
                                                                              : AllocatorSetting::fixed);
  result.context.kernel = before.kernel;
  result.context.governor = before.governor;
  result.context.cpu_mhz = before.cpu_mhz;
  result.context.load_before = before.load;
  result.context.opencl_device_set = device_setting != nullptr;
  result.context.opencl_device_setting = device_setting != nullptr ? device_setting : "";
  result.settings = {options.units,  options.operations, options.min_samples,       options.max_samples,
                     options.max_time_s, options.rounds, request.seed, options.precision_percent,
                     options.max_rounds};
  for (const LoadedPicture& picture : prepared.pictures) result.pictures.push_back(picture.description);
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

bool writeOutputs(const Options& options, const SweepResult& result) {
  if (!result.complete && result.cells.empty()) {
    // Empty files would replace what the user had, a previous sweep's results perhaps.
    if (!options.json_file.empty() || !options.csv_file.empty() || !options.chart_file.empty() ||
        !options.markdown_file.empty()) {
      say("stopped before any cell was complete: no file was written, and files that were there are as they were");
    }
    return true;
  }
  bool written = true;
  auto writeFile = [&](const std::string& path, const std::string& content) {
    if (path.empty()) return;
    const std::string why = writeWhole(path, content);
    if (!why.empty()) {
      say(path + ": " + why);
      written = false;
    }
  };
  writeFile(options.json_file, toJson(result).dump(1) + "\n");
  std::ostringstream csv;
  writeCsv(csv, result);
  writeFile(options.csv_file, csv.str());
  if (!options.markdown_file.empty()) {
    std::ostringstream markdown;
    ReportStyle style;
    style.markdown = true;
    style.wide = options.wide;
    writeReport(markdown, result, style);
    writeFile(options.markdown_file, markdown.str());
  }
  if (!options.chart_file.empty()) {
    const std::string why = drawChart(result, options.chart_file);
    if (!why.empty() && signals::stopRequested() != 0) {
      say("the chart " + options.chart_file + " was not drawn: stopped by " + signalName(signals::stopRequested()));
    } else if (!why.empty()) {
      say(why);
      written = false;
    }
  }
  return written;
}

// What the sweep is about to do, and how long it may take at most by its limits.
void announcePlan(const Options& options, const RoundRequest& request) {
  const size_t pictures = request.picture_paths.size();
  const size_t per_picture = (request.on_cpu ? request.operations.size() : 0) +
                             request.devices.size() * (request.operations.size() + 2);
  const size_t cells = per_picture * pictures;
  const std::string rounds = options.max_rounds > options.rounds
                                 ? std::to_string(options.rounds) + " to " + std::to_string(options.max_rounds) +
                                       " rounds, until each cell's interval is within +-" +
                                       fixed(options.precision_percent, 1) + "%"
                                 : std::to_string(options.rounds) + (options.rounds == 1 ? " round" : " rounds");
  std::string line = "measuring " + std::to_string(cells) + " cells (" + std::to_string(pictures) +
                     (pictures == 1 ? " picture" : " pictures") + ") in " + rounds;
  if (options.max_time_s > 0) {
    const double bound_min = static_cast<double>(cells) * options.max_time_s / 60;
    // A cell's first round is taken whatever the limit: no upper bound can be promised.
    line += "; --max-time allows the cells about " + fixed(std::max(1.0, bound_min), 0) +
            " min at most, more where a cell's first round takes longer";
  } else {
    line += "; no time limit, so as long as --max-samples takes";
  }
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

void measure(const Options& options, const RoundRequest& request, SweepResult& result) {
  signals::setErrorLineOpen(request.show_progress);
  runRounds(executablePath(), request, roundPlan(options), result);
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

// The files, the table and what needs saying; the status.
int report(const Options& options, const SweepResult& result) {
  const bool files_written = writeOutputs(options, result);
  // With a file on standard output the table goes to standard error, so the file stays whole.
  const bool output_on_stdout = options.json_file == "-" || options.csv_file == "-" || options.markdown_file == "-";
  std::ostream& table_out = output_on_stdout ? std::cerr : std::cout;
  writeReport(table_out, result, reportStyle(options, output_on_stdout ? STDERR_FILENO : STDOUT_FILENO));
  if (!table_out) {
    say("cannot write the table to standard output" + std::string(files_written ? "; the files were written" : ""));
    // A hang-up takes the terminal with it: still a stop, not a failure.
    return signals::stopRequested() != 0 ? exitStatus(result) : status_failed;
  }
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) say("WRONG RESULT: " + check.size + " " + check.operation + " on " + check.device + ": " + check.describe());
  }
  warnOfUnstableCells(result);
  const int status = exitStatus(result);
  return status == 0 && !files_written ? status_failed : status;
}

}  // namespace

// Appends the sweep to the store, as the last of its outputs; false when it could not.
bool keepInStore(const Options& options, Store* store, const SweepResult& result) {
  if (store == nullptr || result.cells.empty()) return true;
  try {
    const std::int64_t id =
        store->add(result, options.label, {options.json_file, options.csv_file, options.chart_file, options.markdown_file});
    say("stored as @" + std::to_string(id) + (result.complete ? "" : ", marked incomplete"));
    return true;
  } catch (const StoreError& error) {
    say(std::string("the sweep was not stored: ") + error.what());
    return false;
  }
}

int runSweepCommand(const Options& options, int argc, char** argv) {
  setAllocator(options.allocator == "system" ? AllocatorSetting::system : AllocatorSetting::fixed);
  if (!options.device.empty() && options.device != "all") setenv("OPENCV_OPENCL_DEVICE", options.device.c_str(), 1);
  if (options.threads > 0) cv::setNumThreads(options.threads);
  if (options.list_devices) return listDevices();
  Prepared prepared;
  PicturesForRounds for_rounds;
  RoundRequest request;
  SweepResult result;
  std::unique_ptr<Store> store;
  try {
    // A store that cannot take the sweep is found before anything is measured.
    if (options.store) store.reset(new Store(options.store_file.empty() ? Store::defaultPath() : options.store_file));
    prepared = prepare(options);
    signals::takeOverStopSignals();
    request = roundRequest(options, prepared, for_rounds.pathsFor(prepared.pictures));
    result = startResult(options, prepared, request, argc, argv);
  } catch (const Refusal& refusal) {
    say(refusal.message);
    return refusal.status;
  } catch (const StoreError& error) {
    say(std::string(error.what()) + ". Nothing was measured.");
    return error.status();
  } catch (const CodecsUnavailable& missing) {
    say("cannot load OpenCV's image codecs (the plugin libfilterbench_imread.so): rebuild (scripts/build.sh) or "
        "reinstall the package. Nothing was measured. Tried:" + visible(missing.tried(), 2000));
    return status_failed;
  }
  if (!options.quiet) announcePlan(options, request);
  measure(options, request, result);
  const int status = report(options, result);
  return keepInStore(options, store.get(), result) || status != 0 ? status : status_failed;
}

}  // namespace sweep
}  // namespace filterbench
