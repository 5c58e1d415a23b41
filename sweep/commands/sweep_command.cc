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

#include "blocks/clock.h"
#include "gpu/gpu.h"
#include "process/allocator.h"
#include "process/executable.h"
#include "process/picture_file.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "sweep/commands/options.h"
#include "sweep/commands/preparation.h"
#include "sweep/commands/steps.h"
#include "sweep/commands/sweep_options.h"
#include "sweep/measure/context.h"
#include "sweep/measure/devices.h"
#include "sweep/measure/pictures.h"
#include "sweep/measure/rounds.h"
#include "sweep/output/chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_csv.h"
#include "sweep/output/report_html.h"
#include "sweep/output/report_json.h"
#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "sweep/results/record_json.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {

// Runs a whole sweep, from the parsed options to the files, the table and the exit status. The
// options are prepared into a request and an empty result, the rounds fill the result, earlier
// sweeps from the store are taken in, and only then is it reported and stored. Listing the devices
// leaves this path early. Failures after the measuring are said and lower a status of 0 to a
// failure, but do not hide a more telling status.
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

// Finding no device is an answer, not a failure: the status is 0 as long as the text could be
// written.
int listDevices() {
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices();
  if (devices.empty()) {
    std::cout << "No OpenCL device found. Install an OpenCL driver for your GPU (see the README), or "
                 "pocl-opencl-icd for OpenCL on the processor."
              << std::endl;
    return std::cout ? 0 : status_failed;
  }
  // A device a few lines, within the terminal's width: its names are long, its figures short.
  const int width = reportTarget(false).width;
  for (size_t i = 0; i < devices.size(); ++i) {
    const gpu::DeviceInfo& device = devices[i];
    WrappedLines(std::cout, false, width)(std::to_string(i) + "  " + visible(device.name, 200) + " (" +
                                          visible(device.kind, 20) + "), platform " + visible(device.platform, 200));
    WrappedLines(std::cout, false, width,
                 "   ")("vendor " + visible(device.vendor, 100) + ", driver " + visible(device.driver, 100));
    WrappedLines(std::cout, false, width, "   ")(std::to_string(device.compute_units) +
                                                 " compute units, global memory " + gibibytes(device.global_memory) +
                                                 ", largest buffer " + gibibytes(device.max_allocation));
  }
  std::cout << "\n";
  WrappedLines(std::cout, false, width)(
      "Choose one with --device (OPENCV_OPENCL_DEVICE syntax, e.g. :GPU:0 or :CPU:), or "
      "all with --device all.");
  // Flushed before the stream is tested, since a full disk may show only when the buffer is
  // written out.
  std::cout.flush();
  return std::cout ? 0 : status_failed;
}

// Uses the same writer as the table on the terminal, but leaves the style's width at its default,
// because a file has no terminal to fit.
std::string markdownReport(const SweepResult& result, bool wide) {
  std::ostringstream markdown;
  ReportStyle style;
  style.markdown = true;
  style.wide = wide;
  writeReport(markdown, result, style);
  return markdown.str();
}

// False means that a file could not be written. A sweep stopped before its first cell returns
// true, so that the status comes from the stop and not from missing files.
bool writeSweepOutputs(const Options& options, const SweepResult& result) {
  const SweepOutputs& outputs = options.outputs;
  // Both conditions count: a stopped sweep with at least one cell still writes what it has.
  if (!result.complete && result.cells.empty()) {
    // Empty files would replace what the user had, a previous sweep's results perhaps.
    if (outputs.any())
      say("stopped before any cell was complete: no file was written, and files that were there are as they were");
    return true;
  }
  bool written = writeOutputs({{outputs.json, [&] { return dumped(toJson(result), 1) + "\n"; }},
                               {outputs.csv,
                                [&] {
                                  std::ostringstream csv;
                                  writeCsv(csv, result);
                                  return csv.str();
                                }},
                               {outputs.markdown, [&] { return markdownReport(result, options.wide); }},
                               {outputs.html, [&] { return sweepHtml(result); }}});
  // Drawn apart from the others because drawChart takes the path and writes the file itself; an
  // empty answer means it worked.
  if (!outputs.chart.empty()) {
    const std::string why = drawChart(result, outputs.chart);
    // A chart lost to a stop is said but does not count as a failed output, so the stop keeps its
    // own status.
    if (!why.empty() && signals::stopRequested() != 0) {
      say("the chart " + outputs.chart + " was not drawn: stopped by " + signalName(signals::stopRequested()));
    } else if (!why.empty()) {
      say(why);
      written = false;
    }
  }
  return written;
}

void warnOfUnstableCells(const SweepResult& result) {
  int unstable = 0;
  // A ratio of slowest to fastest, so 1 means no spread and 1.08 is reported as 8%.
  double widest = 1;
  for (const Cell& cell : result.cells) {
    if (!cell.unstable) continue;
    ++unstable;
    widest = std::max(widest, cell.round_spread);
  }
  // Silent below a fifth of the cells: with 20 cells, 3 unstable ones give 15 < 20 and no warning,
  // while 4 give 20 and are reported.
  if (unstable == 0 || unstable * 5 < static_cast<int>(result.cells.size())) return;
  say(std::to_string(unstable) + " of " + std::to_string(result.cells.size()) +
      " cells are unstable: their rounds disagree beyond the rounds' own intervals, by up to " +
      fixed(100 * (widest - 1), 0) +
      "% between the fastest and the slowest round, and kept their intervals wider "
      "than the goal. The machine's speed changed during the sweep; an idle machine, or more rounds "
      "(--max-rounds), make the figures firmer.");
}

// Cells that left the rounds with fewer samples than --min-samples asked for, and why.
void warnOfFewSamples(const SweepResult& result) {
  int short_of = 0;
  for (const Cell& cell : result.cells) {
    // A failed cell is left out, since neither its time nor its rounds ran out.
    if (cell.summary.n < result.settings.min_samples && cell.stopped_by != StopReason::failed) ++short_of;
  }
  // Says nothing of a stopped sweep, where the stop may be what kept the samples few.
  if (short_of == 0 || !result.complete) return;
  say(plural(short_of, "cell") + " took fewer samples than --min-samples " +
      std::to_string(result.settings.min_samples) + ": their time (--max-time) or rounds (--max-rounds) ran out first");
}

// The report as the user asked for it, within the width of the terminal it goes to.
ReportStyle reportStyle(const Options& options, int width) {
  ReportStyle style;
  style.markdown = options.format == "markdown";
  style.wide = options.wide;
  style.width = width;
  style.json_file = options.outputs.json;
  return style;
}

// The files, what needs saying and the table, which ends on the answer; the status.
int report(const Options& options, const SweepResult& result) {
  // The files come first, so that a broken terminal or pipe cannot cost the results.
  const bool files_written = writeSweepOutputs(options, result);
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees)
      say("WRONG RESULT: " + check.size + " " + check.operationLabel() + " on " + check.device + ": " +
          check.describe());
  }
  warnOfUnstableCells(result);
  warnOfFewSamples(result);
  // Asked for once, so that the stream and the width used below belong together.
  const ReportTarget target = reportTarget(options.outputs.onStandardOutput());
  writeReport(target.out, result, reportStyle(options, target.width));
  if (!shownOn(target.out, std::string("the table") + (files_written ? " (the files were written)" : ""))) {
    // A hang-up takes the terminal with it: still a stop, not a failure.
    return signals::stopRequested() != 0 ? exitStatus(result) : status_failed;
  }
  // Unwritten files turn only a 0 into a failure; a status such as 3, for a wrong device result,
  // is kept.
  const int status = exitStatus(result);
  return status == 0 && !files_written ? status_failed : status;
}

// The order matters: the allocator, the device and the threads are settled before prepare, and the
// request is built from what prepare found.
int runSweep(const Options& options, int argc, char** argv) {
  const SweepSettings& settings = options.settings;
  setAllocator(allocatorSetting(settings.allocator));
  // OpenCV reads this variable when it first sets up OpenCL, so it must be set before any device
  // is touched. The 1 replaces a value from the user's environment; "all" is this program's own
  // word and is not passed on.
  if (!options.device.empty() && options.device != "all") setenv("OPENCV_OPENCL_DEVICE", options.device.c_str(), 1);
  if (options.list_devices) return listDevices();
  // A copy with the number of threads really in use, while options keeps what was asked for.
  Options used = options;
  used.settings.threads = useThreads(settings.threads);
  // Declared outside the try block because the request, the pictures and the store are still
  // needed after it.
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
    // Only missing codecs are handled here; other exceptions go on to the caller.
    say("cannot load OpenCV's image codecs (the plugin libfilterbench_imread.so): rebuild (scripts/build.sh) or "
        "reinstall the package. Nothing was measured. Tried:" +
        visible(missing.tried(), 2000));
    return status_failed;
  }
  if (!options.quiet) announcePlan(request);
  // The rounds work on a list of sweeps, so a single one is passed as a list of one and taken back
  // out afterwards.
  std::vector<SweepResult> results = {result};
  measureRounds({thisProgram()}, request, options.quiet, results);
  result = results.front();
  // No store means nothing to take in. A store that cannot be read is only said, so that the fresh
  // measurements still get reported.
  if (prepared.store != nullptr) {
    try {
      takeInEarlierSweeps(*prepared.store, result);
    } catch (const Problem& problem) {
      say(std::string("the earlier sweeps in the store could not be read: ") + problem.what());
    }
  }
  const int status = report(options, result);
  // keepInStore stands first, so it is called whatever the status. With the store failing, a
  // status of 0 becomes a failure, while 3 stays 3.
  return keepInStore(options, prepared.store.get(), result) || status != 0 ? status : status_failed;
}

}  // namespace

// The options are shared by both steps and outlive this function; the program's arguments are
// passed on because the result is started with them.
DeclaredCommand declareSweep(CLI::App& app) {
  auto options = std::make_shared<Options>();
  addSweepOptions(app, *options);
  return {[&app, options] { checkSweepOptions(app, *options); },
          [options](int argc, char** argv) { return runSweep(*options, argc, argv); }};
}

}  // namespace sweep
}  // namespace filterbench
