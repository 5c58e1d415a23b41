// Each record's stored fields, listed once: the JSON writer and reader and the round protocol
// all visit these lists, so that a field added here travels everywhere. A visit is
// visit(name, value, spec), the spec saying what a reader accepts and how an absent value is
// written. Figures derived from the stored ones (a cell's median, a speed-up) are not stored
// facts: the writers add them, and readers recompute them.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct Spec {
  double low = -std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::max();
  bool whole = false;             // a whole number
  bool null_when_absent = false;  // written as null when it equals `absent` (a text: when empty)
  double absent = 0;
  const char* absent_text = "";   // a text's absent value
  bool older_files_lack = false;  // files of an earlier format may lack it: then `absent`
  std::vector<std::string> allowed;   // a text: one of these

  static Spec in(double low, double high) {
    Spec spec;
    spec.low = low;
    spec.high = high;
    return spec;
  }
  static Spec count(double low, double high) {
    Spec spec = in(low, high);
    spec.whole = true;
    return spec;
  }
  static Spec oneOf(std::vector<std::string> allowed) {
    Spec spec;
    spec.allowed = std::move(allowed);
    return spec;
  }
  Spec orNull(double value = 0) const {
    Spec spec = *this;
    spec.null_when_absent = true;
    spec.absent = value;
    return spec;
  }
  Spec since(double value = 0) const {
    Spec spec = *this;
    spec.older_files_lack = true;
    spec.absent = value;
    return spec;
  }
  Spec sinceText(const char* text) const {
    Spec spec = since();
    spec.absent_text = text;
    return spec;
  }
};

// A value that may be absent, as a record holds one: the value and whether it is there.
template <typename Value>
struct Maybe {
  Value& value;
  bool& present;
};
template <typename Value>
Maybe<Value> maybe(Value& value, bool& present) {
  return {value, present};
}

constexpr double longest_ns = 86'400e9;  // a day
constexpr double most_bytes = 1e18;

template <typename Visit>
void fields(Device& device, Visit&& visit) {
  visit("label", device.label, Spec());
  visit("platform", device.platform, Spec());
  visit("name", device.name, Spec());
  visit("kind", device.kind, Spec());
  visit("vendor", device.vendor, Spec());
  visit("driver", device.driver, Spec());
  visit("opencl_version", device.opencl_version, Spec());
  visit("compute_units", device.compute_units, Spec::count(0, 1e9));
  visit("global_memory_bytes", device.global_memory, Spec::count(0, most_bytes));
  visit("max_allocation_bytes", device.max_allocation, Spec::count(0, most_bytes));
  visit("note", device.note, Spec().orNull());
}

template <typename Visit>
void fields(Context& context, Visit&& visit) {
  visit("date", context.date, Spec());
  visit("host", context.host, Spec());
  visit("processor", context.processor, Spec());
  visit("cores", context.cores, Spec::count(0, 1e6));
  visit("opencv_version", context.opencv_version, Spec());
  visit("parallel_framework", context.parallel_framework, Spec());
  visit("threads", context.threads, Spec::count(0, 1e6));
  visit("simd", context.simd, Spec());
  visit("devices", context.devices, Spec());
  visit("command_line", context.command_line, Spec());
  visit("program_version", context.program_version, Spec());
  visit("allocator", context.allocator, Spec().since());
  visit("kernel", context.kernel, Spec().since());
  visit("governor", context.governor, Spec().orNull().since());
  visit("cpu_mhz", context.cpu_mhz, Spec::in(0, 1e6).orNull(0).since(0));
  visit("load_average_before", context.load_before, Spec::in(0, 1e6).orNull(-1).since(-1));
  visit("load_average_after", context.load_after, Spec::in(0, 1e6).orNull(-1).since(-1));
  visit("opencv_opencl_device", context.opencl_device_setting, Spec().since());
}

template <typename Visit>
void fields(SweepSettings& settings, Visit&& visit) {
  visit("units", settings.units, Spec::oneOf({"cpu", "gpu"}));
  visit("operations", settings.operations, Spec::oneOf(measuredOperations()));
  visit("min_samples", settings.min_samples, Spec::count(1, 1e9));
  visit("max_samples", settings.max_samples, Spec::count(1, 1e9));
  visit("max_time_s", settings.max_time_s, Spec::in(0, 1e12).orNull(0).since(0));
  // Files made before the rounds adapted ran a fixed number of rounds (max_rounds: as many),
  // each sampled to +-2%.
  visit("rounds", settings.rounds, Spec::count(1, 1e6).since(1));
  visit("max_rounds", settings.max_rounds, Spec::count(0, 1e6).since(0));
  visit("precision_percent", settings.precision_percent, Spec::in(0.001, 100).since(2));
  visit("seed", settings.seed, Spec::count(0, 1.9e19).since(0));
  visit("threads", settings.threads, Spec::count(0, 4096).since(0));
  visit("allocator", settings.allocator, Spec::oneOf({"fixed", "system"}).sinceText("fixed"));
}

template <typename Visit>
void fields(Picture& picture, Visit&& visit) {
  visit("name", picture.name, Spec());
  visit("path", picture.path, Spec());
  visit("width", picture.width, Spec::count(1, 1e6));
  visit("height", picture.height, Spec::count(1, 1e6));
  visit("checksum", picture.checksum, Spec().orNull().since());
}

template <typename Visit>
void fields(CellRound& round, Visit&& visit) {
  visit("round", round.round, Spec::count(1, 1e6));
  visit("first_ns", round.first_ns, Spec::count(1, longest_ns));
  // Files made before the warm-up have none; before runs of calls, one block a sample.
  visit("warmup_samples_ns", round.warmup_samples_ns, Spec::count(1, longest_ns).since());
  visit("warmup_ns", round.warmup_ns, Spec::count(0, most_bytes).since(0));
  visit("samples_ns", round.samples_ns, Spec::count(1, longest_ns));
  visit("minor_faults", round.minor_faults, Spec::count(0, 1e15));
  visit("cpu_ns", round.cpu_ns, Spec::count(0, most_bytes));
  visit("sampled_ns", round.sampled_ns, Spec::count(0, most_bytes));
  visit("stopped_by", round.stopped_by, Spec());
  visit("calls_per_sample", round.calls_per_sample, Spec::count(0, 1 << 20).since(0));
  visit("calls_timed", round.calls_timed, Spec::count(0, 1e15).since(0));
}

// A cell's key and what it was measured with; its figures come from its rounds.
template <typename Visit>
void keyFields(Cell& cell, Visit&& visit) {
  visit("picture", cell.picture, Spec());
  visit("size", cell.size, Spec());
  visit("megapixels", cell.megapixels, Spec::in(1e-6, 1e6));
  visit("unit", cell.unit, Spec::oneOf({"cpu", "gpu"}));
  visit("device", cell.device, Spec().orNull());
  visit("operation", cell.operation, Spec::oneOf(allOperations()));
  visit("calls_per_block", cell.calls_per_block, Spec::count(1, 1e6));
}

template <typename Visit>
void fields(Cell& cell, Visit&& visit) {
  keyFields(cell, visit);
  visit("stopped_by", cell.stopped_by, Spec());
  visit("earlier_sweeps", cell.earlier_sweeps, Spec::count(0, 1e6).since(0));
  visit("between_sweeps_log_half", cell.between_sweeps_log_half, Spec::in(0, 100).since(0));
  visit("rounds", cell.rounds, Spec());
}

template <typename Visit>
void fields(CrossCheck& check, Visit&& visit) {
  visit("picture", check.picture, Spec());
  visit("size", check.size, Spec());
  visit("operation", check.operation, Spec::oneOf(allOperations()));
  visit("device", check.device, Spec());
  visit("largest_difference", check.largest_difference, Spec::count(0, 255));
  visit("differing_inside", check.differing_inside, Spec::count(0, 1e12));
  visit("inside_from_frame", check.inside_from_frame, Spec::count(0, 1e12));
  visit("differing_frame", check.differing_frame, Spec::count(0, 1e12));
  visit("agrees", check.agrees, Spec());
}

template <typename Visit>
void fields(CellFailure& failure, Visit&& visit) {
  visit("picture", failure.picture, Spec());
  visit("unit", failure.unit, Spec());
  visit("operation", failure.operation, Spec());
  visit("message", failure.message, Spec());
}

// What a sweep's file stores, in order; every other entry of the file is derived from these.
template <typename Visit>
void fields(SweepResult& result, Visit&& visit) {
  visit("complete", result.complete, Spec());
  visit("stopped_by", result.stopped_by, Spec().orNull());
  visit("label", result.label, Spec().orNull().since());
  visit("context", result.context, Spec());
  visit("settings", result.settings, Spec());
  visit("pictures", result.pictures, Spec());
  visit("cells", result.cells, Spec());
  visit("controls", result.controls, Spec().since());
  visit("cross_checks", result.cross_checks, Spec());
  visit("failures", result.failures, Spec());
}

template <typename Visit>
void fields(Interval& interval, Visit&& visit) {
  visit("low", interval.low, Spec::in(0, 1e15));
  visit("high", interval.high, Spec::in(0, 1e15));
}

template <typename Visit>
void fields(ComparedFile& file, Visit&& visit) {
  visit("path", file.path, Spec());
  visit("context", file.context, Spec());
}

template <typename Visit>
void fields(Versus& versus, Visit&& visit) {
  visit("ratio", versus.value, Spec::in(0, 1e12));
  visit("ci", maybe(versus.ci, versus.has_ci), Spec());
  visit("ci_over_rounds", versus.over_rounds, Spec());
  visit("from_two_rounds", versus.from_two_rounds, Spec().since());  // an interval in name only
  visit("p", maybe(versus.p, versus.has_p), Spec::in(0, 1));
  visit("verdict", versus.verdict, Spec());
  visit("undecided_because", versus.undecided_why, Spec().orNull().since());
  visit("detectable_change", versus.detectable, Spec::in(0, 1e6).orNull(0).since(0));
  visit("relative_to_control", maybe(versus.relative, versus.has_relative), Spec::in(0, 1e12).since());
  visit("relative_to_control_ci", maybe(versus.relative_ci, versus.has_relative), Spec().since());
}

template <typename Visit>
void fields(ControlMove& move, Visit&& visit) {
  visit("file", FileLabel{move.file}, Spec());
  visit("unit", move.unit, Spec());
  visit("same_machine", move.same_machine, Spec());
  visit("ratio", move.value, Spec::in(0, 1e12));
  visit("ci", maybe(move.ci, move.has_ci), Spec());
  visit("from_two_rounds", move.from_two_rounds, Spec().since());
}

template <typename Visit>
void fields(ComparedCell& cell, Visit&& visit) {
  visit("picture", cell.picture, Spec());
  visit("size", cell.size, Spec());
  visit("unit", cell.unit, Spec::oneOf({"cpu", "gpu"}));
  visit("device", cell.device, Spec().orNull());
  visit("operation", cell.operation, Spec::oneOf(allOperations()));
  visit("calls_per_block", cell.calls_per_block, Spec::count(0, 1e6).since(0));
  visit("medians_ns", cell.medians_ns, Spec::in(0, 1e15));
  visit("versus_first", cell.versus_first, Spec());
}

template <typename Visit>
void fields(ComparedSpeedup& speedup, Visit&& visit) {
  visit("picture", speedup.picture, Spec());
  visit("size", speedup.size, Spec());
  visit("operation", speedup.operation, Spec::oneOf(measuredOperations()));
  visit("device", speedup.device, Spec());
  visit("speedups", speedup.speedups, Spec::in(0, 1e12).orNull(std::numeric_limits<double>::quiet_NaN()));
}

template <typename Visit>
void fields(VersusSummary& total, Visit&& visit) {
  visit("file", FileLabel{total.file}, Spec());
  visit("unit", total.unit, Spec());
  visit("operation", total.operation, Spec());
  visit("faster", total.faster, Spec::count(0, 1e9));
  visit("slower", total.slower, Spec::count(0, 1e9));
  visit("same", total.same, Spec::count(0, 1e9));
  visit("undecided", total.undecided, Spec::count(0, 1e9));
  visit("geometric_mean", total.geometric_mean, Spec::in(0, 1e12));
  visit("ci", maybe(total.ci, total.has_ci), Spec());
}

// What a comparison's file stores beside its format.
template <typename Visit>
void fields(Comparison& comparison, Visit&& visit) {
  visit("threshold", comparison.threshold, Spec::in(0, 10));
  visit("files", comparison.files, Spec());
  visit("notes", comparison.notes, Spec());
  visit("cells", comparison.cells, Spec());
  visit("speedups", comparison.speedups, Spec());
  visit("only_in_some", comparison.only_in_some, Spec());
  visit("differences", comparison.differences, Spec().since());
  visit("totals", comparison.totals, Spec().since());
  visit("holdings", comparison.holdings, Spec().since());
  visit("controls", comparison.controls, Spec().since());
  visit("paired", comparison.paired, Spec().since());
}

}  // namespace sweep
}  // namespace filterbench
