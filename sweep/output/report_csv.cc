// The sweep's cells as CSV, one row a cell and then one a control, its columns listed once below.
#include "sweep/output/report_csv.h"

#include "sweep/results/axes.h"

#include <functional>
#include <sstream>

namespace filterbench {
namespace sweep {
namespace {

// What one row shows: the cell (or a control), and its speed-up and cross-check where it has them.
struct Row {
  const Cell& cell;
  const Speedup* speedup;
  const CrossCheck* check;
  bool complete;
  bool control;
};

// A field passes unchanged unless it holds a comma, a quote or a line break. Otherwise it is
// wrapped in quotes and each inner quote is doubled: 5" wide, raw becomes "5"" wide, raw". Columns
// that skip this call rely on their text holding none of those characters.
std::string quoted(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string escaped = "\"";
  for (char c : text) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
  return escaped + "\"";
}

// A template so that counts and measured values share one formatter while keeping their own types:
// an integer is printed in full, whatever the precision set below.
template <typename Number>
std::string number(Number value) {
  std::ostringstream text;
  // Ten significant digits, not ten decimals. A floating value of 1234567.891 prints whole, while
  // 12345678912.3 turns to exponent form, 1.234567891e+10, which a reader of the file must accept.
  text.precision(10);
  text << value;
  return text.str();
}

// Words rather than the 1 and 0 a stream prints by default, so a yes-or-no column can't be
// mistaken for a count.
std::string flag(bool value) { return value ? "true" : "false"; }

// An absent value is an empty field, which CSV readers take as missing.
std::string optional(bool present, double value) { return present ? number(value) : ""; }

// Ties a heading to the function that fills it. The header line and the rows both walk the same
// list, so adding an entry extends both at once and they can't fall out of step.
struct Column {
  const char* name;
  // Returns the finished field, quoting included; writeCsv adds nothing but the commas between
  // fields.
  std::function<std::string(const Row&)> value;
};

// New columns go last, so that existing ones keep their places.
const std::vector<Column> fixed_columns = {
    {"picture", [](const Row& r) { return quoted(r.cell.picture); }},
    {"size", [](const Row& r) { return quoted(r.cell.size); }},
    {"megapixels", [](const Row& r) { return number(r.cell.megapixels); }},
    {"unit", [](const Row& r) { return r.cell.unit; }},
    {"device", [](const Row& r) { return quoted(r.cell.device); }},
    {"operation", [](const Row& r) { return r.cell.operation; }},
    {"calls_per_block", [](const Row& r) { return number(r.cell.calls_per_block); }},
    {"rounds", [](const Row& r) { return number(r.cell.rounds.size()); }},
    {"n", [](const Row& r) { return number(r.cell.summary.n); }},
    {"first_ns", [](const Row& r) { return number(r.cell.first_ns); }},
    {"median_ns", [](const Row& r) { return number(r.cell.summary.median); }},
    {"median_ci_low_ns",
     [](const Row& r) { return optional(r.cell.summary.median_ci_exact, r.cell.summary.median_ci.low); }},
    {"median_ci_high_ns",
     [](const Row& r) { return optional(r.cell.summary.median_ci_exact, r.cell.summary.median_ci.high); }},
    {"median_ci_within_2pct", [](const Row& r) { return flag(r.cell.median_ci_within_2pct); }},
    {"reached_precision", [](const Row& r) { return flag(r.cell.reached_target); }},
    {"min_ns", [](const Row& r) { return number(r.cell.summary.min); }},
    {"max_ns", [](const Row& r) { return number(r.cell.summary.max); }},
    {"q1_ns", [](const Row& r) { return number(r.cell.summary.q1); }},
    {"q3_ns", [](const Row& r) { return number(r.cell.summary.q3); }},
    {"round_spread", [](const Row& r) { return optional(r.cell.rounds.size() >= 2, r.cell.round_spread); }},
    {"unstable", [](const Row& r) { return flag(r.cell.unstable); }},
    {"stopped_by", [](const Row& r) { return std::string(stopReasonName(r.cell.stopped_by)); }},
    {"per_call_ns", [](const Row& r) { return number(r.cell.perCallNs()); }},
    {"megapixels_per_second", [](const Row& r) { return number(r.cell.megapixelsPerSecond()); }},
    {"minor_faults_per_call", [](const Row& r) { return number(r.cell.faultsPerCall()); }},
    {"cpu_ns_per_call", [](const Row& r) { return number(r.cell.cpuNsPerCall()); }},
    {"cores_busy", [](const Row& r) { return optional(r.cell.coresBusy() > 0, r.cell.coresBusy()); }},
    {"speedup", [](const Row& r) { return optional(r.speedup != nullptr, r.speedup ? r.speedup->value : 0); }},
    {"speedup_ci_low",
     [](const Row& r) { return optional(r.speedup && r.speedup->has_ci, r.speedup ? r.speedup->ci.low : 0); }},
    {"speedup_ci_high",
     [](const Row& r) { return optional(r.speedup && r.speedup->has_ci, r.speedup ? r.speedup->ci.high : 0); }},
    {"speedup_with_transfers",
     [](const Row& r) {
       return optional(r.speedup && r.speedup->has_transfers, r.speedup ? r.speedup->with_transfers : 0);
     }},
    {"cross_check_agrees", [](const Row& r) { return r.check ? flag(r.check->agrees) : ""; }},
    {"sweep_complete", [](const Row& r) { return flag(r.complete); }},
    {"median_rerun_low_ns", [](const Row& r) { return optional(r.cell.summary.has_rerun, r.cell.summary.rerun.low); }},
    {"median_rerun_high_ns",
     [](const Row& r) { return optional(r.cell.summary.has_rerun, r.cell.summary.rerun.high); }},
    {"speedup_rerun_low",
     [](const Row& r) { return optional(r.speedup && r.speedup->has_rerun, r.speedup ? r.speedup->rerun.low : 0); }},
    {"speedup_rerun_high",
     [](const Row& r) { return optional(r.speedup && r.speedup->has_rerun, r.speedup ? r.speedup->rerun.high : 0); }},
    // Here an axis a column, from the axes' table: its value, empty where the operation has none.
    // The controls' rows (picture "control"): how fast the machine ran while the cells were measured.
    {"control", [](const Row& r) { return flag(r.control); }},
    // What the samples met of the machine: their threads' waits for a processor over their time on one.
    {"wait_per_run", [](const Row& r) { return optional(r.cell.waitPerRun() >= 0, r.cell.waitPerRun()); }},
    {"switches_per_call",
     [](const Row& r) { return optional(r.cell.switchesPerCall() >= 0, r.cell.switchesPerCall()); }},
    // Canny's share of edge pixels in its output, what its time depends on.
    {"edge_density", [](const Row& r) { return optional(r.cell.edgeDensity() >= 0, r.cell.edgeDensity()); }},
    // A device cell's first call in a fresh process, from empty kernel caches and from warm ones.
    {"build_cold_ns",
     [](const Row& r) { return optional(r.cell.build_cold_ns >= 0, static_cast<double>(r.cell.build_cold_ns)); }},
    {"build_warm_ns",
     [](const Row& r) { return optional(r.cell.build_warm_ns >= 0, static_cast<double>(r.cell.build_warm_ns)); }},
};

// The columns, each parameter axis's in its place before the controls' marking column.
const std::vector<Column>& columns() {
  static const std::vector<Column> all = [] {
    std::vector<Column> built;
    for (const Column& column : fixed_columns) {
      if (std::string(column.name) == "control") {
        for (const ParameterAxis& axis : parameterAxes()) {
          const ParameterAxis* of = &axis;
          built.push_back({axis.name, [of](const Row& r) {
                             if (!of->appliesTo(r.cell.operation)) return std::string();
                             const int value = of->valueOf(r.cell.parameters);
                             if (of->is_switch) return flag(value != 0);
                             return of->value_names.empty() ? number(value) : of->text(value);
                           }});
        }
      }
      built.push_back(column);
    }
    return built;
  }();
  return all;
}

void writeRow(std::ostream& out, const Row& row) {
  for (size_t c = 0; c < columns().size(); ++c) out << (c > 0 ? "," : "") << columns()[c].value(row);
  out << "\n";
}

}  // namespace

void writeCsv(std::ostream& out, const SweepResult& result) {
  for (size_t c = 0; c < columns().size(); ++c) out << (c > 0 ? "," : "") << columns()[c].name;
  out << "\n";
  for (const Cell& cell : result.cells) {
    writeRow(out, {cell, result.findSpeedup(cell), result.findCrossCheck(cell), result.complete, false});
  }
  for (const Cell& control : result.controls) writeRow(out, {control, nullptr, nullptr, result.complete, true});
}

}  // namespace sweep
}  // namespace filterbench
