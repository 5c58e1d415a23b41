// Each record's stored fields, listed once: the JSON writer and reader and the round protocol
// all visit these lists, so that a field added here travels everywhere. A visit is
// visit(name, value, rule), the rule saying what a reader accepts and how an absent value is
// written. Figures derived from the stored ones (a cell's median, a speed-up) are not stored
// facts: the writers add them, and readers recompute them.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "process/allocator.h"
#include "process/scheduling.h"
#include "sweep/results/axes.h"
#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct Rule {
  double low = -std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::max();
  bool whole = false;             // a whole number
  bool null_when_absent = false;  // written as null when it equals `absent` (a text: when empty)
  double absent = 0;
  const char* absent_text = "";      // a text's absent value
  bool older_files_lack = false;     // files of an earlier format may lack it: then `absent`
  bool omitted_when_absent = false;  // not written when it equals `absent`
  std::vector<std::string> allowed;  // a text: one of these

  static Rule in(double low, double high) {
    Rule rule;
    rule.low = low;
    rule.high = high;
    return rule;
  }
  static Rule count(double low, double high) {
    Rule rule = in(low, high);
    rule.whole = true;
    return rule;
  }
  static Rule oneOf(std::vector<std::string> allowed) {
    Rule rule;
    rule.allowed = std::move(allowed);
    return rule;
  }
  // One of these, or none given ("").
  static Rule oneOfOrNone(std::vector<std::string> allowed) {
    allowed.push_back("");
    return oneOf(std::move(allowed));
  }
  Rule orNull(double value = 0) const {
    Rule rule = *this;
    rule.null_when_absent = true;
    rule.absent = value;
    return rule;
  }
  Rule since(double value = 0) const {
    Rule rule = *this;
    rule.older_files_lack = true;
    rule.absent = value;
    return rule;
  }
  // Written only when it is not `value`, which a reader takes where it is missing: a cell's
  // parameters, so that a plain sweep's cells read as they always did.
  Rule unlessDefault(double value) const {
    Rule rule = since(value);
    rule.omitted_when_absent = true;
    return rule;
  }
  // A list written only when it holds something; a reader takes a missing one as empty.
  Rule unlessEmpty() const {
    Rule rule = since();
    rule.omitted_when_absent = true;
    return rule;
  }
  Rule sinceText(const char* text) const {
    Rule rule = since();
    rule.absent_text = text;
    return rule;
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

// An axis's value, or list of values, that the axis names ("32FC1", "noise"): the files hold
// the names, which say what they are, rather than their places in the table.
struct NamedValue {
  int& value;
  const std::vector<std::string>& names;
};
struct NamedValues {
  std::vector<int>& values;
  const std::vector<std::string>& names;
};

// An operation's parameters, an axis a field, written where they are not the defaults.
template <typename Visit>
void parameterFields(OperationParameters& parameters, Visit&& visit) {
  for (const ParameterAxis& axis : parameterAxes()) {
    if (axis.number != nullptr && !axis.value_names.empty()) {
      visit(axis.name, NamedValue{parameters.*axis.number, axis.value_names}, Rule().unlessDefault(axis.default_value));
    } else if (axis.number != nullptr) {
      visit(axis.name, parameters.*axis.number,
            Rule::count(axis.allowed.front(), axis.allowed.back()).unlessDefault(axis.default_value));
    } else {
      visit(axis.name, parameters.*axis.flag, Rule().unlessDefault(axis.default_value));
    }
  }
}

template <typename Visit>
void fields(Device& device, Visit&& visit) {
  visit("label", device.label, Rule());
  visit("platform", device.platform, Rule());
  visit("name", device.name, Rule());
  visit("kind", device.kind, Rule());
  visit("vendor", device.vendor, Rule());
  visit("driver", device.driver, Rule());
  visit("opencl_version", device.opencl_version, Rule());
  visit("compute_units", device.compute_units, Rule::count(0, 1e9));
  visit("global_memory_bytes", device.global_memory, Rule::count(0, most_bytes));
  visit("max_allocation_bytes", device.max_allocation, Rule::count(0, most_bytes));
  visit("note", device.note, Rule().orNull());
}

template <typename Visit>
void fields(Context& context, Visit&& visit) {
  visit("date", context.date, Rule());
  visit("host", context.host, Rule());
  visit("processor", context.processor, Rule());
  visit("cores", context.cores, Rule::count(0, 1e6));
  visit("opencv_version", context.opencv_version, Rule());
  visit("parallel_framework", context.parallel_framework, Rule());
  visit("threads", context.threads, Rule::count(0, 1e6));
  visit("simd", context.simd, Rule());
  visit("devices", context.devices, Rule());
  visit("command_line", context.command_line, Rule());
  visit("program_version", context.program_version, Rule());
  visit("allocator", context.allocator, Rule().since());
  visit("scheduling", context.scheduling, Rule::oneOfOrNone(schedulingNames()).orNull().since());
  visit("scheduling_refusal", context.scheduling_refusal, Rule().orNull().since());
  visit("kernel", context.kernel, Rule().since());
  visit("governor", context.governor, Rule().orNull().since());
  visit("threads_per_core", context.threads_per_core, Rule::count(0, 64).orNull(0).since(0));
  visit("boost", context.boost, Rule().orNull().since());
  visit("opencv_build", context.opencv_build, Rule().orNull().since());
  visit("cpu_mhz", context.cpu_mhz, Rule::in(0, 1e6).orNull(0).since(0));
  visit("load_average_before", context.load_before, Rule::in(0, 1e6).orNull(-1).since(-1));
  visit("load_average_after", context.load_after, Rule::in(0, 1e6).orNull(-1).since(-1));
  visit("wake_to_run_ns_before", context.wake_before_ns, Rule::count(0, longest_ns).orNull(-1).since(-1));
  visit("wake_to_run_ns_after", context.wake_after_ns, Rule::count(0, longest_ns).orNull(-1).since(-1));
  visit("opencv_opencl_device", context.opencl_device_setting, Rule().since());
  visit("controls_version", context.controls_version, Rule::count(1, 1e6).since(1));
}

template <typename Visit>
void fields(SweepSettings& settings, Visit&& visit) {
  visit("units", settings.units, Rule::oneOf({"cpu", "gpu"}));
  visit("operations", settings.operations, Rule::oneOf(measuredOperations()));
  visit("min_samples", settings.min_samples, Rule::count(1, 1e9));
  visit("max_samples", settings.max_samples, Rule::count(1, 1e9));
  visit("max_time_s", settings.max_time_s, Rule::in(0, 1e12).orNull(0).since(0));
  visit("max_sweep_time_s", settings.max_sweep_time_s, Rule::in(0, 1e12).orNull(0).since(0));
  // Files made before the rounds adapted ran a fixed number of rounds (max_rounds: as many),
  // each sampled to +-2%.
  visit("rounds", settings.rounds, Rule::count(1, 1e6).since(1));
  visit("max_rounds", settings.max_rounds, Rule::count(0, 1e6).since(0));
  visit("precision_percent", settings.precision_percent, Rule::in(0.001, 100).since(2));
  visit("seed", settings.seed, Rule::count(0, 1.9e19).since(0));
  visit("threads", settings.threads, Rule::count(0, 4096).since(0));
  visit("allocator", settings.allocator, Rule::oneOf(allocatorNames()).sinceText("fixed"));
  // Sweeps before it ran at the normal priority.
  visit("scheduling", settings.scheduling, Rule::oneOf(schedulingNames()).sinceText("normal"));
  visit("build_costs", settings.build_costs, Rule().since(0));
  // A scan's values of each axis.
  for (const ParameterAxis& axis : parameterAxes()) {
    if (axis.numbers != nullptr && !axis.value_names.empty()) {
      visit(axis.scanned, NamedValues{settings.*axis.numbers, axis.value_names}, Rule().since());
    } else if (axis.numbers != nullptr) {
      visit(axis.scanned, settings.*axis.numbers, Rule::count(axis.allowed.front(), axis.allowed.back()).since());
    } else {
      visit(axis.scanned, settings.*axis.flags, Rule().since());
    }
  }
}

template <typename Visit>
void fields(Picture& picture, Visit&& visit) {
  visit("name", picture.name, Rule());
  visit("path", picture.path, Rule());
  visit("width", picture.width, Rule::count(1, 1e6));
  visit("height", picture.height, Rule::count(1, 1e6));
  visit("checksum", picture.checksum, Rule().orNull().since());
}

template <typename Visit>
void fields(CellRound& round, Visit&& visit) {
  visit("round", round.round, Rule::count(1, 1e6));
  visit("first_ns", round.first_ns, Rule::count(1, longest_ns));
  // Files made before the warm-up have none; before runs of calls, one block a sample.
  visit("warmup_samples_ns", round.warmup_samples_ns, Rule::count(1, longest_ns).since());
  visit("warmup_ns", round.warmup_ns, Rule::count(0, most_bytes).since(0));
  visit("samples_ns", round.samples_ns, Rule::count(1, longest_ns));
  visit("minor_faults", round.minor_faults, Rule::count(0, 1e15));
  visit("cpu_ns", round.cpu_ns, Rule::count(0, most_bytes));
  visit("sampled_ns", round.sampled_ns, Rule::count(0, most_bytes));
  visit("stopped_by", round.stopped_by, Rule());
  visit("calls_per_sample", round.calls_per_sample, Rule::count(0, 1 << 20).since(0));
  visit("calls_timed", round.calls_timed, Rule::count(0, 1e15).since(0));
  visit("started_ns", round.started_ns, Rule::count(0, 1e18).since(0));
  visit("paused_ns", round.paused_ns, Rule::count(0, 1e18).unlessEmpty());
  visit("samples_wait_ns", round.samples_wait_ns, Rule::count(0, most_bytes).unlessEmpty());
  visit("samples_run_ns", round.samples_run_ns, Rule::count(0, most_bytes).unlessEmpty());
  visit("involuntary_switches", round.involuntary_switches, Rule::count(0, 1e15).since(0));
  visit("steal_ns", round.steal_ns, Rule::count(0, most_bytes).since(0));
  visit("edge_density", round.edge_density, Rule::in(0, 1).unlessDefault(-1));
}

// A cell's key and what it was measured with; its figures come from its rounds.
template <typename Visit>
void keyFields(Cell& cell, Visit&& visit) {
  visit("picture", cell.picture, Rule());
  visit("size", cell.size, Rule());
  visit("megapixels", cell.megapixels, Rule::in(1e-6, 1e6));
  visit("unit", cell.unit, Rule::oneOf({"cpu", "gpu"}));
  visit("device", cell.device, Rule().orNull());
  visit("operation", cell.operation, Rule::oneOf(allOperations()));
  parameterFields(cell.parameters, visit);
  visit("calls_per_block", cell.calls_per_block, Rule::count(1, 1e6));
}

template <typename Visit>
void fields(Cell& cell, Visit&& visit) {
  keyFields(cell, visit);
  visit("stopped_by", cell.stopped_by, Rule());
  visit("earlier_sweeps", cell.earlier_sweeps, Rule::count(0, 1e6).since(0));
  visit("between_sweeps_log_half", cell.between_sweeps_log_half, Rule::in(0, 100).since(0));
  visit("build_cold_ns", cell.build_cold_ns, Rule::count(-1, longest_ns).unlessDefault(-1));
  visit("build_warm_ns", cell.build_warm_ns, Rule::count(-1, longest_ns).unlessDefault(-1));
  visit("rounds", cell.rounds, Rule());
}

template <typename Visit>
void fields(KernelBuild& build, Visit&& visit) {
  visit("picture", build.picture, Rule());
  visit("device", build.device, Rule());
  visit("operation", build.operation, Rule::oneOf(allOperations()));
  parameterFields(build.parameters, visit);
  visit("ns", build.ns, Rule::count(0, longest_ns));
}

template <typename Visit>
void fields(CrossCheck& check, Visit&& visit) {
  visit("picture", check.picture, Rule());
  visit("size", check.size, Rule());
  visit("operation", check.operation, Rule::oneOf(allOperations()));
  parameterFields(check.parameters, visit);
  visit("device", check.device, Rule());
  visit("largest_difference", check.largest_difference, Rule::in(0, 1e30));
  visit("tolerance", check.tolerance, Rule::in(0, 255).since(1));
  visit("differing_inside", check.differing_inside, Rule::count(0, 1e12));
  visit("inside_from_frame", check.inside_from_frame, Rule::count(0, 1e12));
  visit("differing_frame", check.differing_frame, Rule::count(0, 1e12));
  visit("agrees", check.agrees, Rule());
}

template <typename Visit>
void fields(CellFailure& failure, Visit&& visit) {
  visit("picture", failure.picture, Rule());
  visit("unit", failure.unit, Rule());
  visit("operation", failure.operation, Rule());
  visit("message", failure.message, Rule());
}

// What a sweep's file stores, in order; every other entry of the file is derived from these.
template <typename Visit>
void fields(SweepResult& result, Visit&& visit) {
  visit("complete", result.complete, Rule());
  visit("stopped_by", result.stopped_by, Rule().orNull());
  visit("label", result.label, Rule().orNull().since());
  visit("context", result.context, Rule());
  visit("settings", result.settings, Rule());
  visit("pictures", result.pictures, Rule());
  visit("cells", result.cells, Rule());
  visit("controls", result.controls, Rule().since());
  visit("cross_checks", result.cross_checks, Rule());
  visit("failures", result.failures, Rule());
}

template <typename Visit>
void fields(Interval& interval, Visit&& visit) {
  visit("low", interval.low, Rule::in(0, 1e15));
  visit("high", interval.high, Rule::in(0, 1e15));
}

template <typename Visit>
void fields(ComparedFile& file, Visit&& visit) {
  visit("path", file.path, Rule());
  visit("context", file.context, Rule());
}

template <typename Visit>
void fields(Versus& versus, Visit&& visit) {
  visit("ratio", versus.value, Rule::in(0, 1e12));
  visit("ci", maybe(versus.ci, versus.has_ci), Rule());
  visit("ci_over_rounds", versus.over_rounds, Rule());
  visit("from_two_rounds", versus.from_two_rounds, Rule().since());  // an interval in name only
  visit("p", maybe(versus.p, versus.has_p), Rule::in(0, 1));
  visit("verdict", versus.verdict, Rule());
  visit("undecided_because", versus.undecided_why, Rule().orNull().since());
  visit("detectable_change", versus.detectable, Rule::in(0, 1e6).orNull(0).since(0));
  visit("relative_to_control", maybe(versus.relative, versus.has_relative), Rule::in(0, 1e12).since());
  visit("relative_to_control_ci", maybe(versus.relative_ci, versus.has_relative), Rule().since());
  visit("machine_moved_by", versus.machine_move, Rule().orNull().since());
}

template <typename Visit>
void fields(ControlMove& move, Visit&& visit) {
  visit("file", FileLabel{move.file}, Rule());
  visit("unit", move.unit, Rule());
  visit("operation", move.operation, Rule::oneOf({compute_control, copy_control}).sinceText(compute_control));
  visit("same_machine", move.same_machine, Rule());
  visit("changed_with_unit", move.changed_with_unit, Rule().since());
  visit("ratio", move.value, Rule::in(0, 1e12));
  visit("ci", maybe(move.ci, move.has_ci), Rule());
  visit("from_two_rounds", move.from_two_rounds, Rule().since());
}

template <typename Visit>
void fields(ComparedCell& cell, Visit&& visit) {
  visit("picture", cell.picture, Rule());
  visit("size", cell.size, Rule());
  visit("unit", cell.unit, Rule::oneOf({"cpu", "gpu"}));
  visit("device", cell.device, Rule().orNull());
  visit("operation", cell.operation, Rule::oneOf(allOperations()));
  parameterFields(cell.parameters, visit);
  visit("calls_per_block", cell.calls_per_block, Rule::count(0, 1e6).since(0));
  visit("medians_ns", cell.medians_ns, Rule::in(0, 1e15));
  visit("versus_first", cell.versus_first, Rule());
}

template <typename Visit>
void fields(ComparedSpeedup& speedup, Visit&& visit) {
  visit("picture", speedup.picture, Rule());
  visit("size", speedup.size, Rule());
  visit("operation", speedup.operation, Rule::oneOf(measuredOperations()));
  parameterFields(speedup.parameters, visit);
  visit("device", speedup.device, Rule());
  visit("speedups", speedup.speedups, Rule::in(0, 1e12).orNull(std::numeric_limits<double>::quiet_NaN()));
}

template <typename Visit>
void fields(VersusSummary& total, Visit&& visit) {
  visit("file", FileLabel{total.file}, Rule());
  visit("unit", total.unit, Rule());
  visit("operation", total.operation, Rule());
  visit("faster", total.faster, Rule::count(0, 1e9));
  visit("slower", total.slower, Rule::count(0, 1e9));
  visit("same", total.same, Rule::count(0, 1e9));
  visit("undecided", total.undecided, Rule::count(0, 1e9));
  visit("geometric_mean", total.geometric_mean, Rule::in(0, 1e12));
  visit("ci", maybe(total.ci, total.has_ci), Rule());
}

// What a comparison's file stores beside its format.
template <typename Visit>
void fields(Comparison& comparison, Visit&& visit) {
  visit("threshold", comparison.threshold, Rule::in(0, 10));
  visit("files", comparison.files, Rule());
  visit("notes", comparison.notes, Rule());
  visit("cells", comparison.cells, Rule());
  visit("speedups", comparison.speedups, Rule());
  visit("only_in_some", comparison.only_in_some, Rule());
  visit("differences", comparison.differences, Rule().since());
  visit("totals", comparison.totals, Rule().since());
  visit("holdings", comparison.holdings, Rule().since());
  visit("controls", comparison.controls, Rule().since());
  visit("paired", comparison.paired, Rule().since());
}

}  // namespace sweep
}  // namespace filterbench
