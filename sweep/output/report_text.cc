// The sweep's results as a readable table on standard output, or as Markdown.
#include "sweep/output/report_text.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

void writeContext(std::ostream& out, const SweepResult& result, bool markdown) {
  const Context& context = result.context;
  const std::string item = markdown ? "- " : "";
  if (markdown) out << "# filterbench-sweep\n\n";
  out << item << "filterbench-sweep " << context.program_version << ", " << context.date << ", host "
      << context.host << "\n";
  out << item << "Processor: " << context.processor << ", " << context.cores << " cores; OpenCV "
      << context.opencv_version << " (" << context.parallel_framework << ", " << context.threads << " threads)\n";
  out << item << "SIMD: " << context.simd << "\n";
  for (const Device& device : context.devices) {
    out << item << device.label << ": " << device.name << " (" << device.kind << ", " << device.platform
        << ", driver " << device.driver << ", " << device.compute_units << " compute units, "
        << gibibytes(device.global_memory) << ")\n";
    if (!device.note.empty()) out << item << "  Note: " << device.label << " is " << device.note << ".\n";
  }
  out << item << "Command: " << visible(context.command_line, 400) << "\n";
  const SweepSettings& settings = result.settings;
  const std::string limit = settings.max_time_s > 0 ? fixed(settings.max_time_s, 1) + " s of blocks" : "no time limit";
  out << item << "Sampling: " << settings.min_samples << " to " << settings.max_samples << " blocks a cell over "
      << settings.rounds << (settings.rounds == 1 ? " round" : " rounds")
      << " (each a fresh process, cells in a shuffled order, seed " << settings.seed
      << "), until the median's 95% interval is within +-2% or " << limit
      << "; a block is 5 calls (a transfer: 1)\n";
  if (!context.allocator.empty()) {
    std::string machine = "Process and machine: allocator " + context.allocator;
    if (context.load_before >= 0) machine += "; load average " + fixed(context.load_before, 2);
    if (context.load_after >= 0) machine += " before, " + fixed(context.load_after, 2) + " after";
    if (!context.governor.empty()) machine += "; governor " + visible(context.governor, 20);
    if (context.cpu_mhz > 0) machine += ", " + fixed(context.cpu_mhz, 0) + " MHz";
    machine += "; " + visible(context.kernel, 60);
    out << item << machine << "\n";
  }
}

// A picture as the tables name it: its size, and its name where that says more.
std::string pictureName(const std::string& name, const std::string& size) {
  return name == size ? size : size + " " + visible(name.substr(name.rfind('/') + 1), 30);
}

struct Column {
  const char* header;
  bool right_aligned;
  std::function<std::string(const Cell&)> value;
};

// The cells table's columns, in order.
const std::vector<Column> cell_columns = {
    {"picture", false, [](const Cell& c) { return pictureName(c.picture, c.size); }},
    {"unit", false, [](const Cell& c) { return visible(c.unitLabel(), 20); }},
    {"operation", false, [](const Cell& c) { return c.operation; }},
    {"blocks", true, [](const Cell& c) { return std::to_string(c.summary.n); }},
    {"first ms", true, [](const Cell& c) { return milliseconds(static_cast<double>(c.first_ns)); }},
    {"mean of round medians ms", true, [](const Cell& c) { return milliseconds(c.summary.median); }},
    {"95% CI", true,
     [](const Cell& c) { return intervalText(c.summary.median, c.summary.median_ci, c.summary.median_ci_exact); }},
    {"re-run 95%", true, [](const Cell& c) { return intervalText(c.summary.median, c.summary.rerun, c.summary.has_rerun); }},
    {"IQR ms", true, [](const Cell& c) { return milliseconds(c.summary.q3 - c.summary.q1); }},
    {"round spread", true,
     [](const Cell& c) {
       return c.rounds.size() < 2 ? "n/a" : fixed(c.round_spread, 2) + (c.unstable ? " unstable" : "");
     }},
    {"per call ms", true, [](const Cell& c) { return milliseconds(c.perCallNs()); }},
    {"MP/s", true, [](const Cell& c) { return fixed(c.megapixelsPerSecond(), 1); }},
    {"faults/call", true, [](const Cell& c) { return fixed(c.faultsPerCall(), 1); }},
    {"cores", true, [](const Cell& c) { return c.coresBusy() > 0 ? fixed(c.coresBusy(), 2) : "n/a"; }},
    {"stopped by", false, [](const Cell& c) { return describeStopReason(c.stopped_by); }},
};

void writeCells(std::ostream& out, const SweepResult& result, bool markdown) {
  std::vector<std::string> headers;
  std::vector<bool> right_aligned;
  for (const Column& column : cell_columns) {
    headers.push_back(column.header);
    right_aligned.push_back(column.right_aligned);
  }
  Table table(headers, right_aligned);
  for (const Cell& cell : result.cells) {
    std::vector<std::string> row;
    for (const Column& column : cell_columns) row.push_back(column.value(cell));
    table.add(row);
  }
  out << (markdown ? "\n## Cells\n\n" : "\nCells\n");
  table.write(out, markdown);
}

void writeSpeedups(std::ostream& out, const SweepResult& result, bool markdown) {
  Table table({"picture", "operation", "device", "speed-up", "95% CI", "re-run 95%", "with transfers",
               "cross-check"},
              {false, false, false, true, true, true, true, false});
  for (const Speedup& speedup : result.speedups) {
    const CrossCheck* check = result.findCrossCheck(speedup);
    table.add({pictureName(speedup.picture, speedup.size), speedup.operation, visible(speedup.device, 20),
               times(speedup.speedup),
               speedup.has_ci ? fixed(speedup.ci.low, 3) + " to " + fixed(speedup.ci.high, 3) : "n/a",
               speedup.has_rerun ? fixed(speedup.rerun.low, 3) + " to " + fixed(speedup.rerun.high, 3) : "n/a",
               speedup.has_transfers ? times(speedup.with_transfers) : "n/a",
               check != nullptr ? check->describe() : "n/a"});
  }
  out << (markdown ? "\n## Speed-ups (processor median / device median)\n\n" : "\nSpeed-ups (processor median / device median)\n");
  table.write(out, markdown);
  out << "\n";
  for (const BreakEven& point : result.break_evens) {
    out << (markdown ? "- " : "") << "Break-even, " << point.operation << " on " << point.device << ": ";
    if (point.found) {
      out << "the device wins from " << point.size << " (" << fixed(point.megapixels, 2) << " MP) up\n";
    } else {
      out << "none in this sweep (the processor is faster at the largest picture)\n";
    }
  }
}

void writeProblems(std::ostream& out, const SweepResult& result, bool markdown) {
  const std::string item = markdown ? "- " : "";
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) {
      out << item << "WRONG RESULT: " << check.size << " " << check.operation << " on " << check.device
          << " differs from the processor's: " << check.describe() << "; its speed-up is not a fair comparison\n";
    }
  }
  for (const CellFailure& failure : result.failures) {
    out << item << "FAILED: ";
    if (!failure.picture.empty()) {
      out << visible(failure.picture, 60) << ", " << visible(failure.unit, 20)
          << (failure.operation.empty() ? "" : ", " + failure.operation) << ": ";
    }
    out
        << failure.message << "\n";
  }
  if (!result.complete) {
    out << item << "INCOMPLETE: stopped by " << result.stopped_by << "; only the cells above were measured\n";
  }
}

}  // namespace

std::string intervalText(double median, const Interval& interval, bool present) {
  if (!present || median <= 0) return "n/a";
  const std::string below = fixed(100.0 * (median - interval.low) / median, 1);
  const std::string above = fixed(100.0 * (interval.high - median) / median, 1);
  // Intervals over rounds are even on a log scale, so wide ones reach further up than down.
  return below == above ? "+-" + below + "%" : "-" + below + "% +" + above + "%";
}

void writeReport(std::ostream& out, const SweepResult& result, bool markdown) {
  writeContext(out, result, markdown);
  writeCells(out, result, markdown);
  if (!result.speedups.empty()) writeSpeedups(out, result, markdown);
  out << "\n";
  writeProblems(out, result, markdown);
  out.flush();
}

}  // namespace sweep
}  // namespace filterbench
