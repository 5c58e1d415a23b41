// Comparing sweeps: medians side by side, ratios to the first with their intervals, and
// verdicts that hold on a re-run.
#include "sweep/results/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sweep/results/axes.h"
#include "sweep/results/picture_matches.h"
#include "sweep/results/statistics.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

std::string describeContext(const Context& context) {
  std::string devices;
  for (const Device& device : context.devices) {
    devices += ", " + device.label + " " + visible(device.name, 60) + " (" + visible(device.kind, 20) + ", driver " +
               visible(device.driver, 30) + ")";
  }
  return visible(context.processor, 60) + ", " + plural(context.cores, "core") + devices + "; OpenCV " +
         visible(context.opencv_version, 20) + ", " + plural(context.threads, "thread") + "; " +
         visible(context.date, 30);
}

namespace {

std::string fixed3(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// A ratio over another raised to `power`, its interval's sides combined on the logarithmic
// scale: the first ratio's low side with the divisor's high side, and so on.
Interval dividedInterval(const CellRatio& ratio, const CellRatio& by, double power, double& value) {
  value = ratio.value / std::pow(by.value, power);
  const double below = std::hypot(std::log(ratio.value / ratio.ci.low), power * std::log(by.ci.high / by.value));
  const double above = std::hypot(std::log(ratio.ci.high / ratio.value), power * std::log(by.value / by.ci.low));
  return {value * std::exp(-below), value * std::exp(above)};
}

void divide(const CellRatio& ratio, const CellRatio& by, Versus& into) {
  into.relative_ci = dividedInterval(ratio, by, 1, into.relative);
  into.has_relative = true;
}

// Whether a cell's change, judged `as_measured`, is judged alike whatever share of the control's
// move the machine gave it, from none to the most a cell was seen to take. On the logarithmic
// scale the interval's low side is concave in that share and its high side convex, so the
// judgement holds over the whole range where it holds at both ends: as measured, and here.
bool holdsAgainst(const CellRatio& ratio, const CellRatio& control, Verdict as_measured, double threshold) {
  double value = 0;
  return verdictFor(dividedInterval(ratio, control, most_elastic_move, value), threshold) == as_measured;
}

bool sameMachine(const SweepResult& one, const SweepResult& other) {
  // Only host and processor count. A sweep with another driver or OpenCV version is still of the
  // same machine, so that such changes can be judged.
  return one.context.host == other.context.host && one.context.processor == other.context.processor;
}

// The ratio of two cells of separate sweeps. Within a sweep its rounds see the machine's minutes;
// between two sweeps of one machine the whole machine moves as well, and where the store gave both
// cells how far their figures moved between earlier sweeps, the interval takes that in.
CellRatio ratioBetweenSweeps(const Cell& first, const Cell& other, bool same_machine) {
  CellRatio ratio = ratioOfCells(other, first);
  Interval between;
  // The interval can only grow here, as the hull holds both. A ratio that has none of its own gets
  // none from the earlier sweeps, and `between` is read only after the call reports that it filled
  // it.
  if (same_machine && ratio.has_ci && betweenSweepsInterval(ratio.value, first, other, between)) {
    ratio.ci = hull(ratio.ci, between);
  }
  return ratio;
}

// The cell as its processor time a block: its samples' time on a processor in place of their
// wall time. False where a round does not say (files made before).
bool workOf(const Cell& cell, Cell& work) {
  work = cell;
  for (CellRound& round : work.rounds) {
    if (round.samples_run_ns.size() != round.samples_ns.size() || round.samples_run_ns.empty()) return false;
    round.samples_ns = round.samples_run_ns;
  }
  work.finish(0.05);
  return true;
}

// Whether the machine's contention moved between the two cells: their threads waited for a
// processor, against the time they ran, by more than the threshold apart. A change of wall
// time then holds only where the processor time a call changed alike, which waiting for a
// processor does not change; otherwise it is the machine's, named.
void judgeAgainstContention(const Cell& first, const Cell& other, double threshold, Versus& result) {
  const double before = first.waitPerRun(), after = other.waitPerRun();
  if (before < 0 || after < 0 || result.verdict == Verdict::undecided) return;
  if (std::fabs(std::log((1 + after) / (1 + before))) <= std::log(1 + threshold)) return;
  Cell first_work, other_work;
  const bool known = workOf(first, first_work) && workOf(other, other_work);
  const CellRatio work = known ? ratioOfCells(other_work, first_work) : CellRatio();
  if (known && work.has_ci && !work.from_two_rounds && verdictFor(work.ci, threshold) == result.verdict) return;
  result.verdict = Verdict::undecided;
  result.undecided_why = undecided_machine;
  char text[160];
  std::snprintf(text, sizeof text, "contention: its threads waited %.2f, then %.2f times as long as they ran%s", before,
                after, known ? "; processor time a call " : "");
  result.machine_move = text + (known ? fixed3(work.value) : std::string());
}

// The verdict on a cell. Where one of its unit's controls shows the machine moved between the
// files, a change is called only where it holds both as measured and against any share of that
// control's move up to most_elastic_move times it: a cell that moved as far as the machine may
// have moved it is undecided, since the machine may be all that changed. The change against the
// control of the cell's own kind, taken once, is kept beside the verdict.
Versus versus(const Cell& first, const Cell& other, double threshold, bool same_machine,
              const std::vector<const ControlMove*>& controls) {
  Versus result = judged(ratioBetweenSweeps(first, other, same_machine), threshold);
  if (!result.has_ci || result.from_two_rounds) return result;
  const Verdict as_measured = result.verdict;
  for (const ControlMove* control : controls) {
    if (control == nullptr || !control->same_machine || !control->changed_with_unit.empty() || !control->has_ci ||
        control->from_two_rounds) {
      continue;
    }
    divide(result, *control, result);
    // The machine moved where its control measured a move: its interval leaves 1 out. A control
    // whose interval merely reaches past the threshold measured nothing, and excuses nothing.
    const bool machine_moved = control->ci.low > 1 || control->ci.high < 1;
    if (machine_moved && !holdsAgainst(result, *control, as_measured, threshold)) {
      result.verdict = Verdict::undecided;
      result.undecided_why = undecided_machine;
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.3f", control->value);
      result.machine_move = "control " + controlLabel(control->unit, control->operation) + " " + ratio;
    }
  }
  judgeAgainstContention(first, other, threshold, result);
  return result;
}

const Device* deviceOf(const SweepResult& sweep, const std::string& label) {
  for (const Device& device : sweep.context.devices) {
    if (device.label == label) return &device;
  }
  return nullptr;
}

// What changed between two sweeps of one machine in what a unit's controls run on: then a
// control moved with the change, as the cells did, and is no measure of the machine. "" where
// nothing did.
std::string changedWithUnit(const SweepResult& one, const SweepResult& other, const std::string& device) {
  if (one.context.controls_version != other.context.controls_version) return "the controls' own workload";
  if (device.empty()) {
    // The first processor's controls ran on OpenCV's threads.
    const bool on_other_threads = one.context.controls_version == 1 && one.context.threads != other.context.threads;
    return on_other_threads ? "OpenCV's threads" : "";
  }
  const Device* a = deviceOf(one, device);
  const Device* b = deviceOf(other, device);
  if (a == nullptr || b == nullptr || a->name != b->name || a->platform != b->platform) return "the device";
  if (a->driver != b->driver || a->opencl_version != b->opencl_version) return "the device's driver";
  if (one.context.opencv_version != other.context.opencv_version) return "OpenCV";
  return "";
}

// Each unit's controls in every later file against the first's.
void compareControls(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  for (size_t f = 1; f < sweeps.size(); ++f) {
    const bool same_machine = sameMachine(sweeps[f], sweeps[0]);
    for (const Cell& first : sweeps[0].controls) {
      const Cell* other = findControl(sweeps[f], first.device, first.operation);
      if (other == nullptr) continue;
      ControlMove move;
      static_cast<CellRatio&>(move) = ratioOfCells(*other, first);
      move.file = f;
      move.unit = first.unitLabel();
      move.operation = first.operation;
      move.same_machine = same_machine;
      if (same_machine) move.changed_with_unit = changedWithUnit(sweeps[0], sweeps[f], first.device);
      comparison.controls.push_back(move);
    }
  }
}

// The controls that judge a cell of `unit` and `operation` in a later file, the one of the cell's
// own kind last (see controlsOf); null where a file lacks one.
std::vector<const ControlMove*> controlMovesOf(const Comparison& comparison, size_t file, const std::string& unit,
                                               const std::string& operation) {
  // The result has one entry for each name from controlsOf, in its order, with null for a control
  // not found; versus() skips those. The pointers lead into comparison.controls, so nothing may be
  // added there while they are in use.
  std::vector<const ControlMove*> found;
  for (const std::string& control : controlsOf(operation)) {
    const ControlMove* move = nullptr;
    for (const ControlMove& candidate : comparison.controls) {
      if (candidate.file == file && candidate.unit == unit && candidate.operation == control) move = &candidate;
    }
    found.push_back(move);
  }
  return found;
}

void noteFiles(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  std::string one_round;
  for (size_t f = 0; f < sweeps.size(); ++f) {
    const SweepResult& sweep = sweeps[f];
    if (!sweep.complete) {
      comparison.notes.push_back(fileLabel(f) + " is INCOMPLETE: stopped by " + visible(sweep.stopped_by, 60) +
                                 "; only its complete cells are compared");
    }
    // The files are gathered first so that one note can name them all, instead of one note for
    // each file.
    if (sweep.settings.rounds < 2) one_round += (one_round.empty() ? "" : ", ") + fileLabel(f);
  }
  if (!one_round.empty()) {
    comparison.notes.push_back(one_round + (one_round.size() > 1 ? " hold" : " holds") +
                               " one round a cell: the intervals against " + (one_round.size() > 1 ? "them" : "it") +
                               " leave out run-to-run variation, and no p-value is given");
  }
}

void noteDifferences(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  const auto first = comparableFields(sweeps.front());
  std::vector<std::vector<std::pair<std::string, std::string>>> all;
  for (const SweepResult& sweep : sweeps) all.push_back(comparableFields(sweep));
  std::vector<std::string> names;
  for (const auto& fields : all) {
    for (const auto& field : fields) {
      if (std::find(names.begin(), names.end(), field.first) == names.end()) names.push_back(field.first);
    }
  }
  for (const std::string& name : names) {
    std::vector<std::string> values;
    for (const auto& fields : all) {
      const auto found =
          std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
      values.push_back(found == fields.end() ? "none" : found->second);
    }
    if (std::all_of(values.begin(), values.end(), [&](const std::string& value) { return value == values.front(); }))
      continue;
    std::string line = visible(name, 20) + ":";
    for (size_t f = 0; f < values.size(); ++f)
      line += (f > 0 ? "," : "") + std::string(" ") + fileLabel(f) + " " + visible(values[f], 80);
    comparison.differences.push_back(line);
  }
}

// What the verdicts between separate sweeps of one machine cannot have seen, said once.
void noteMovesBetweenSweeps(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  std::string later;
  for (size_t f = 1; f < sweeps.size(); ++f) {
    if (sameMachine(sweeps[0], sweeps[f])) later += (later.empty() ? "" : ", ") + fileLabel(f);
  }
  if (later.empty()) return;
  bool all_know = true;
  for (const SweepResult& sweep : sweeps) {
    for (const Cell& cell : sweep.cells) all_know = all_know && cell.knowsBetweenSweeps();
  }
  if (all_know) {
    comparison.notes.push_back("A and " + later + " are sweeps of one machine; each cell's interval takes in how far " +
                               "its figure moved between the earlier sweeps of its setting in the store");
    return;
  }
  comparison.notes.push_back(
      "A and " + later + " are sweeps of one machine at different times: the intervals cover " +
      "each sweep's own minutes, not how far the whole machine moved between them, so a verdict " +
      "may be the machine's where the controls did not move with it. To judge a change of one " +
      "machine, measure both in the same rounds (filterbench-sweep ab), or store " +
      std::to_string(min_earlier_sweeps) + " sweeps of the setting first (--store)");
}

// Where cells are undecided only because their intervals are wider than the band within which
// `same` is said, and the sweeps' goals made them so: two sweeps that each stop at +-p combine
// to about +-p times the square root of two. Says how many, and the goal that would let them
// be called the same. Not where the store widened the intervals by how far the machine moved
// between earlier sweeps: the goals are then not all that made them wide.
void noteGoalsTooWideForSame(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  const double band = std::log((1 + comparison.threshold) / (1 - comparison.threshold));
  const auto widened_by_the_store = [](const SweepResult& sweep) {
    return std::any_of(sweep.cells.begin(), sweep.cells.end(),
                       [](const Cell& cell) { return cell.knowsBetweenSweeps(); });
  };
  for (size_t f = 1; f < sweeps.size(); ++f) {
    if (sameMachine(sweeps[0], sweeps[f]) && widened_by_the_store(sweeps[0]) && widened_by_the_store(sweeps[f]))
      continue;
    const double combined = std::hypot(sweeps[0].settings.precision_percent, sweeps[f].settings.precision_percent);
    if (combined <= comparison.threshold * 100) continue;
    int too_wide = 0, compared = 0;
    for (const ComparedCell& cell : comparison.cells) {
      if (cell.versus_first.size() < f) continue;
      const Versus& versus = cell.versus_first[f - 1];
      ++compared;
      too_wide += versus.has_ci && versus.verdict == Verdict::undecided && versus.undecided_why.empty() &&
                  std::log(versus.ci.high / versus.ci.low) > band;
    }
    if (too_wide == 0) continue;
    const double finer = std::max(0.1, std::floor(comparison.threshold * 1000 / std::sqrt(2.0)) / 10);
    const double first_goal = sweeps[0].settings.precision_percent, later_goal = sweeps[f].settings.precision_percent;
    char goals[80];
    if (first_goal == later_goal)
      std::snprintf(goals, sizeof goals, "goal was +-%.3g%%", first_goal);
    else
      std::snprintf(goals, sizeof goals, "goals were +-%.3g%% and +-%.3g%%", first_goal, later_goal);
    char why[400];
    std::snprintf(why, sizeof why,
                  " are undecided because their intervals are wider than the +-%.3g%% within which they would be "
                  "the same: the sweeps' %s (--precision), and two such intervals combine to about +-%.3g%%; with "
                  "--precision %.3g or finer on both, an unchanged cell's interval fits within it",
                  comparison.threshold * 100, goals, combined, finer);
    comparison.notes.push_back(std::to_string(too_wide) + " of " + std::to_string(compared) + " cells of A and " +
                               fileLabel(f) + why);
  }
}

// A sweep's time for a woken thread to run: the mean of its readings, -1 where it has none.
double wakeOf(const Context& context) {
  double sum = 0;
  int readings = 0;
  for (const std::int64_t ns : {context.wake_before_ns, context.wake_after_ns}) {
    if (ns < 0) continue;
    sum += static_cast<double>(ns);
    ++readings;
  }
  return readings == 0 ? -1 : sum / readings;
}

std::string microseconds(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
  return text;
}

// Where a woken thread took far longer to run in one sweep of a machine than in another, the
// processors' idle state moved between them: a busy machine's processors are awake and run a
// woken thread sooner than idle ones that halt. Threaded calls and a device's transfers move
// with it, by a share no cell's own contention shows; said once, with both figures.
void noteWakeMoves(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  constexpr double far_apart = 1.25;  // one idle machine's readings lie within 1.05 of each other
  const double first = wakeOf(sweeps[0].context);
  for (size_t f = 1; f < sweeps.size(); ++f) {
    const double later = wakeOf(sweeps[f].context);
    if (first <= 0 || later <= 0 || !sameMachine(sweeps[0], sweeps[f])) continue;
    if (std::max(first, later) / std::min(first, later) <= far_apart) continue;
    comparison.notes.push_back("A thread woken on another processor ran after " + microseconds(first) + " in A and " +
                               microseconds(later) + " in " + fileLabel(f) +
                               ": the processors' idle state moved between the sweeps (a busy machine's processors "
                               "are awake and run a woken thread sooner), and threaded calls and a device's "
                               "transfers move with it");
  }
}

}  // namespace

void addTotals(Comparison& comparison) {
  std::map<std::tuple<size_t, std::string, std::string>, std::vector<const Versus*>> groups;
  std::vector<std::tuple<size_t, std::string, std::string>> order;
  for (const ComparedCell& cell : comparison.cells) {
    for (size_t f = 0; f < cell.versus_first.size(); ++f) {
      const auto key = std::make_tuple(f + 1, cell.unitLabel(), cell.operationLabel());
      if (groups.count(key) == 0) order.push_back(key);
      groups[key].push_back(&cell.versus_first[f]);
    }
  }
  for (const auto& key : order) {
    VersusSummary total;
    std::tie(total.file, total.unit, total.operation) = key;
    double log_sum = 0, variance_sum = 0;
    int with_ci = 0;
    for (const Versus* versus : groups[key]) {
      if (versus->verdict == Verdict::faster)
        ++total.faster;
      else if (versus->verdict == Verdict::slower)
        ++total.slower;
      else if (versus->verdict == Verdict::same)
        ++total.same;
      else
        ++total.undecided;
      log_sum += std::log(versus->value);
      // A cell without an interval, or with one of two rounds, leaves the total without one.
      if (versus->has_ci && !versus->from_two_rounds) {
        const double half = (std::log(versus->ci.high) - std::log(versus->ci.low)) / 2;
        variance_sum += half * half;
        ++with_ci;
      }
    }
    const double count = static_cast<double>(groups[key].size());
    total.geometric_mean = std::exp(log_sum / count);
    if (with_ci == static_cast<int>(groups[key].size())) {
      const double half = std::sqrt(variance_sum) / count;
      total.ci = {total.geometric_mean * std::exp(-half), total.geometric_mean * std::exp(half)};
      total.has_ci = true;
    }
    comparison.totals.push_back(total);
  }
}

namespace {

// What a sweep holds, in a line: its pictures, units and operations.
std::string holdingsOf(const SweepResult& sweep) {
  std::vector<std::string> pictures, units, operations;
  // Adds an item only if it is new, so a picture measured on several units is counted once, and
  // the order is that of the cells.
  auto add = [](std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  };
  for (const Cell& cell : sweep.cells) {
    add(pictures, pictureLabel(cell.picture, cell.size));
    add(units, visible(cell.unitLabel(), 20));
    add(operations, cell.operationLabel());
  }
  auto joined = [](const std::vector<std::string>& list) {
    std::string text;
    // Gives "a", "a and b" or "a, b and c". The test for the first item comes first, so a single
    // item gets no "and".
    for (size_t i = 0; i < list.size(); ++i) text += (i == 0 ? "" : i + 1 == list.size() ? " and " : ", ") + list[i];
    return text.empty() ? std::string("nothing") : text;
  };
  return std::to_string(pictures.size()) + (pictures.size() == 1 ? " picture (" : " pictures (") + joined(pictures) +
         "); units " + joined(units) + "; operations " + joined(operations);
}

}  // namespace

std::string fileLabel(size_t index) {
  // Index 0 is "A", 25 is "Z", 26 is "A1" and 52 is "A2", so labels stay distinct past the
  // alphabet.
  return std::string(1, static_cast<char>('A' + index % 26)) + (index >= 26 ? std::to_string(index / 26) : "");
}

namespace {

std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string percentText(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "+-%g%%", percent);
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> comparableFields(const SweepResult& sweep) {
  const Context& context = sweep.context;
  const SweepSettings& settings = sweep.settings;
  auto joined = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
  };
  // The machine by its fingerprint, each field that differs named (a driver, a kernel, the
  // governor); then what the sweeps were asked.
  std::vector<std::pair<std::string, std::string>> fields = {{"host", context.host}};
  for (const auto& field : fingerprintFields(context)) {
    if (!isDeviceLabel(field.first)) fields.push_back(field);
  }
  // The fingerprint names the scheduling only where it was real-time; older sweeps' was normal.
  if (context.scheduling != "realtime") fields.push_back({"scheduling", "normal"});
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"threads", std::to_string(context.threads)},
      {"units", joined(settings.units)},
      {"operations", joined(settings.operations)},
      {"samples", std::to_string(settings.min_samples) + " to " + std::to_string(settings.max_samples)},
      {"max time", settings.max_time_s > 0 ? shortNumber(settings.max_time_s) + " s" : "none"},
      {"rounds",
       std::to_string(settings.rounds) + " to " + std::to_string(std::max(settings.rounds, settings.max_rounds))},
      {"precision", percentText(settings.precision_percent)},
  };
  fields.insert(fields.end(), asked.begin(), asked.end());
  for (const ParameterAxis& axis : parameterAxes()) {
    std::string values;
    for (int value : axis.scannedIn(settings)) values += (values.empty() ? "" : ",") + axis.text(value);
    fields.push_back({axis.title, values});
  }
  for (const auto& field : fingerprintFields(context)) {
    if (isDeviceLabel(field.first)) fields.push_back(field);
  }
  return fields;
}

// One slower cell in any later file is enough. Undecided cells do not count, however large their
// ratio.
bool Comparison::anySlower() const {
  for (const ComparedCell& cell : cells) {
    for (const Versus& versus : cell.versus_first) {
      if (versus.verdict == Verdict::slower) return true;
    }
  }
  return false;
}

std::vector<std::string> Comparison::slowerCells() const {
  std::vector<std::string> lines;
  for (const ComparedCell& cell : cells) {
    for (size_t f = 0; f < cell.versus_first.size(); ++f) {
      const Versus& versus = cell.versus_first[f];
      if (versus.verdict != Verdict::slower) continue;
      // Each file by its letter and its name (a file's path, an A/B variant's name).
      auto named = [this](size_t file) {
        return fileLabel(file) + (file < files.size() ? " (" + visible(files[file].path, 80) + ")" : "");
      };
      char ratio[96];
      std::snprintf(ratio, sizeof ratio, "%.3f times ", versus.value);
      char interval[64];
      std::snprintf(interval, sizeof interval, " (95%% %.3f to %.3f)", versus.ci.low, versus.ci.high);
      lines.push_back(pictureLabel(cell.picture, cell.size) + " " + visible(cell.unitLabel(), 20) + " " +
                      cell.operationLabel() + ": " + named(f + 1) + " is " + ratio + named(0) + interval);
    }
  }
  return lines;
}

Comparison compareCells(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                        double threshold) {
  Comparison comparison;
  for (size_t f = 0; f < files.size(); ++f) comparison.files.push_back({files[f], describeContext(sweeps[f].context)});
  comparison.threshold = threshold;
  noteFiles(sweeps, comparison);
  noteDifferences(sweeps, comparison);

  compareControls(sweeps, comparison);
  const PictureMatches pictures(sweeps);
  for (const std::string& note : pictures.namesOfDifferentPictures()) comparison.notes.push_back(note);
  std::map<CellKey, std::vector<const Cell*>> cells;
  std::vector<CellKey> order;
  for (size_t f = 0; f < sweeps.size(); ++f) {
    for (const Cell& cell : sweeps[f].cells) {
      const CellKey key{pictures.of(f, cell.picture, cell.size), cell.device, cell.operation, cell.parameters};
      auto& found = cells[key];
      if (found.empty()) {
        found.resize(sweeps.size(), nullptr);
        order.push_back(key);
      }
      if (found[f] == nullptr) found[f] = &cell;  // one file's repeat of a picture is compared once
    }
  }
  for (const CellKey& key : order) {
    const std::vector<const Cell*>& in_files = cells[key];
    std::string present;
    bool everywhere = true;
    for (size_t f = 0; f < in_files.size(); ++f) {
      if (in_files[f] != nullptr)
        present += (present.empty() ? "" : ", ") + fileLabel(f);
      else
        everywhere = false;
    }
    const Cell& any = **std::find_if(in_files.begin(), in_files.end(), [](const Cell* c) { return c != nullptr; });
    if (!everywhere) {
      comparison.only_in_some.push_back(pictureLabel(any.picture, any.size) + " " + visible(any.unitLabel(), 20) + " " +
                                        any.operationLabel() + ": only in " + present);
      continue;
    }
    ComparedCell compared;
    static_cast<CellKey&>(compared) = any.key();  // the first file's name of the picture
    compared.size = any.size;
    compared.unit = any.unit;
    compared.calls_per_block = any.calls_per_block;
    for (const Cell* cell : in_files) compared.medians_ns.push_back(cell->summary.median);
    for (size_t f = 1; f < in_files.size(); ++f) {
      compared.versus_first.push_back(versus(*in_files[0], *in_files[f], threshold, sameMachine(sweeps[0], sweeps[f]),
                                             controlMovesOf(comparison, f, compared.unitLabel(), compared.operation)));
    }
    comparison.cells.push_back(compared);
  }

  for (const Speedup& first : sweeps.front().speedups) {
    const std::string& picture = pictures.of(0, first.picture, first.size);
    ComparedSpeedup compared;
    static_cast<CellKey&>(compared) = first.key();
    compared.size = first.size;
    compared.speedups = {first.value};
    for (size_t f = 1; f < sweeps.size(); ++f) {
      double value = NAN;
      for (const Speedup& other : sweeps[f].speedups) {
        if (pictures.of(f, other.picture, other.size) == picture && other.operation == first.operation &&
            other.parameters == first.parameters && other.device == first.device) {
          value = other.value;
        }
      }
      compared.speedups.push_back(value);
    }
    comparison.speedups.push_back(compared);
  }
  addTotals(comparison);
  for (const SweepResult& sweep : sweeps) comparison.holdings.push_back(holdingsOf(sweep));
  return comparison;
}

Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                         double threshold) {
  Comparison comparison = compareCells(files, sweeps, threshold);
  noteMovesBetweenSweeps(sweeps, comparison);
  noteWakeMoves(sweeps, comparison);
  noteGoalsTooWideForSame(sweeps, comparison);
  return comparison;
}

}  // namespace sweep
}  // namespace filterbench
