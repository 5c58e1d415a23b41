// What a sweep finds, and the comparisons derived from its cells.
#include "sweep/results/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <sstream>
#include <tuple>

#include "sweep/results/axes.h"

namespace filterbench {
namespace sweep {

// Labels, values and their order all feed fingerprintId, so rewording a label, moving a field or
// changing the "not shown" placeholder gives every machine a new id. A setting that could not be
// read still takes its place in the list, so an unreadable governor and a known one count as
// different machines.
std::vector<std::pair<std::string, std::string>> fingerprintFields(const Context& context) {
  auto shown = [](const std::string& value) { return value.empty() ? std::string("not shown") : value; };
  std::vector<std::pair<std::string, std::string>> fields = {
      {"processor", context.processor},
      {"cores", std::to_string(context.cores)},
      {"threads a core", context.threads_per_core > 0 ? std::to_string(context.threads_per_core) : "not shown"},
      {"governor", shown(context.governor)},
      {"boost", shown(context.boost)},
      {"kernel", shown(context.kernel)},
      {"OpenCV", context.opencv_version + " (" + context.parallel_framework + ")"},
      {"OpenCV's build", shown(context.opencv_build)},
      {"SIMD", context.simd},
      {"allocator", context.allocator},
  };
  // Left out at the normal priority, so that the machines of earlier sweeps keep their prints.
  if (context.scheduling == "realtime") fields.push_back({"scheduling", context.scheduling});
  // Each device's label is hashed too, so the same devices listed under other labels give another
  // id.
  for (const Device& device : context.devices) {
    fields.push_back({device.label, device.name + ", driver " + device.driver + " (" + device.platform + ", " +
                                        device.opencl_version + ")"});
  }
  return fields;
}

// Hashes byte by byte, xor then multiply, so the result depends on the order of the fields as well
// as their contents.
std::string fingerprintId(const Context& context) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const auto& field : fingerprintFields(context)) {
    for (const std::string* text : {&field.first, &field.second}) {
      for (unsigned char c : *text) hash = (hash ^ c) * 0x100000001b3ULL;
      // Without the separator, a label "ab" with value "c" would hash the same as "a" with "bc".
      hash = (hash ^ 0xff) * 0x100000001b3ULL;  // a separator no text holds
    }
  }
  // Sixteen digits and the terminating null. The format pads with leading zeros, so a small hash
  // still gives sixteen digits.
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return id;
}

bool SweepSettings::wants(const std::string& unit) const {
  return std::find(units.begin(), units.end(), unit) != units.end();
}

// The list grows one axis at a time: with values 3 and 5 on the first axis and 0 and 1 on the
// second, it goes from one default set to (3), (5) and then to (3,0), (3,1), (5,0), (5,1).
std::vector<OperationParameters> SweepSettings::parametersOf(const std::string& operation) const {
  // Every combination of the operation's axes' values, the first axis outermost.
  std::vector<OperationParameters> sets{OperationParameters()};
  for (const ParameterAxis* axis : axesOf(operation)) {
    std::vector<OperationParameters> combined;
    for (const OperationParameters& set : sets) {
      for (int value : axis->scannedIn(*this)) {
        // The copy goes in first and is then changed in place, so `set` stays as it was for the
        // next value.
        combined.push_back(set);
        axis->set(combined.back(), value);
      }
    }
    sets = combined;
  }
  // An axis without values leaves nothing to combine, and the axes after it cannot bring any set
  // back. One default set is returned then, so callers such as isScan may use front() unchecked.
  if (sets.empty()) sets.emplace_back();
  return sets;
}

// Gathers the skipped work into groups that share both units and reason, in the order they first
// turn up.
std::vector<SweepSettings::Skipped> SweepSettings::skipped() const {
  std::vector<Skipped> groups;
  auto add = [&groups](const std::string& units, const std::string& label, const std::string& reason) {
    for (Skipped& group : groups) {
      if (group.units != units || group.reason != reason) continue;
      // onProcessor can turn several device parameter sets into the same processor set, which
      // would otherwise list one label several times.
      if (std::find(group.labels.begin(), group.labels.end(), label) == group.labels.end())
        group.labels.push_back(label);
      return;
    }
    groups.push_back({units, {label}, reason});
  };
  for (const std::string& operation : operations) {
    for (const OperationParameters& parameters : parametersOf(operation)) {
      // An empty reason means the work is not skipped. A unit the sweep does not want also gets an
      // empty reason, so it is not reported as skipped.
      const std::string on_cpu = wants("cpu") ? skipReason(operation, onProcessor(parameters), false) : "";
      const std::string on_gpu = wants("gpu") ? skipReason(operation, parameters, true) : "";
      // One shared reason gives a single entry under the device's label. Differing reasons, or a
      // skip on one unit alone, fall through to separate entries, the processor's under its own
      // reduced parameters.
      if (!on_cpu.empty() && on_cpu == on_gpu) {
        add("cpu and gpu", operationLabel(operation, parameters), on_cpu);
        continue;
      }
      if (!on_cpu.empty()) add("cpu", operationLabel(operation, onProcessor(parameters)), on_cpu);
      if (!on_gpu.empty()) add("gpu", operationLabel(operation, parameters), on_gpu);
    }
  }
  return groups;
}

// Labels "a" and "b" skipped on "gpu" for reason "r" become "a, b on gpu: r".
std::vector<std::string> SweepSettings::skippedLines() const {
  std::vector<std::string> lines;
  for (const Skipped& group : skipped()) {
    std::string labels;
    for (size_t i = 0; i < group.labels.size(); ++i) labels += (i == 0 ? "" : ", ") + group.labels[i];
    lines.push_back(labels + " on " + group.units + ": " + group.reason);
  }
  return lines;
}

// A single parameter set still counts as a scan when it is not the default one.
bool SweepSettings::isScan() const {
  for (const std::string& operation : measuredOperations()) {
    const std::vector<OperationParameters> sets = parametersOf(operation);
    if (sets.size() > 1 || !sets.front().isDefault()) return true;
  }
  return false;
}

// stopReasonFromName matches against these names, so changing one means text holding the old name
// is no longer recognised. The return after the switch covers a value outside the enumeration.
const char* stopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::interval:
      return "interval";
    case StopReason::samples:
      return "samples";
    case StopReason::time:
      return "time";
    case StopReason::rounds:
      return "rounds";
    case StopReason::stop:
      return "stop";
    case StopReason::failed:
      return "failed";
    case StopReason::out_of_reach:
      return "out_of_reach";
  }
  return "samples";
}

// Comparing through stopReasonName keeps both directions in step, but a new enumerator must also
// be added to this list to be recognised. On an unknown name `reason` is left untouched.
bool stopReasonFromName(const std::string& name, StopReason& reason) {
  for (StopReason candidate : {StopReason::interval, StopReason::samples, StopReason::time, StopReason::rounds,
                               StopReason::stop, StopReason::failed, StopReason::out_of_reach}) {
    if (name == stopReasonName(candidate)) {
      reason = candidate;
      return true;
    }
  }
  return false;
}

std::string describeStopReason(StopReason reason) {
  switch (reason) {
    case StopReason::interval:
      return "goal reached";
    case StopReason::samples:
      return "sample limit";
    case StopReason::time:
      return "time limit";
    case StopReason::rounds:
      return "round limit";
    case StopReason::stop:
      return "stopped";
    case StopReason::failed:
      return "failed";
    case StopReason::out_of_reach:
      return "verdict out of reach";
  }
  return "";
}

// Keeps one inner list a round, even an empty one, because the statistics treat the round as the
// unit and must not see the samples pooled.
std::vector<std::vector<std::int64_t>> Cell::roundSamples() const {
  std::vector<std::vector<std::int64_t>> samples;
  for (const CellRound& round : rounds) samples.push_back(round.samples_ns);
  return samples;
}

namespace {

// `value` divided and multiplied by e to the `half`: an interval of that half-width in log.
Interval aroundOnLogScale(double value, double half) { return {value * std::exp(-half), value * std::exp(half)}; }

}  // namespace

// Call this again after changing the rounds or the between-sweeps fields, since the derived
// figures are not kept up to date otherwise. Running it twice gives the same result: the samples
// are cleared and the summary is replaced before anything is added to them.
void Cell::finish(double target_fraction) {
  samples_ns.clear();
  for (const CellRound& round : rounds)
    samples_ns.insert(samples_ns.end(), round.samples_ns.begin(), round.samples_ns.end());
  first_ns = rounds.empty() ? 0 : rounds.front().first_ns;
  const auto by_round = roundSamples();
  summary = summarizeRounds(by_round);
  median_ci_within_2pct = medianIntervalWithin(summary, 0.02);
  // Two rounds' interval is one in name only (see Summary::from_two_rounds): no target is reached on it.
  reached_target = !summary.from_two_rounds && medianIntervalWithin(summary, target_fraction);
  // The interval is multiplicative, so it needs a positive median. A between-sweeps half-width of
  // 0.05 becomes about 0.071 for a re-run, which puts a median of 100 ns between about 93.2 and
  // 107.3 ns.
  if (knowsBetweenSweeps() && summary.median > 0) {
    const Interval between = aroundOnLogScale(summary.median, rerunLogHalf());
    // The hull can only widen the interval the rounds gave. A cell without one takes the
    // between-sweeps interval alone.
    summary.rerun = summary.has_rerun ? hull(summary.rerun, between) : between;
    summary.has_rerun = true;
  }
  const std::vector<double> medians = roundMedians(by_round);
  // Round medians of 100, 120 and 110 give a spread of 1.2; a cell without rounds keeps 1, no
  // spread at all.
  round_spread = medians.empty() ? 1
                                 : *std::max_element(medians.begin(), medians.end()) /
                                       *std::min_element(medians.begin(), medians.end());
  // Rounds that disagree are what the interval over rounds is for; they are worth a mark only
  // where they kept it wider than the goal.
  unstable = !reached_target && roundsDisagree(by_round);
}

// Rounds without a recorded call count are taken as one block a sample: 30 samples of 5 calls
// count as 150.
int Cell::calls() const {
  std::int64_t calls = 0;
  for (const CellRound& round : rounds) {
    calls += round.calls_timed > 0 ? round.calls_timed
                                   : static_cast<std::int64_t>(round.samples_ns.size()) * calls_per_block;
  }
  // Summed in 64 bits and capped before the cast, because a larger total would not fit a 32-bit
  // int.
  return static_cast<int>(std::min<std::int64_t>(calls, 2'000'000'000));
}

// Divides the total faults by the total calls, so a round with more calls weighs more. Without
// calls the answer is 0.
double Cell::faultsPerCall() const {
  std::int64_t faults = 0;
  for (const CellRound& round : rounds) faults += round.minor_faults;
  return calls() > 0 ? static_cast<double>(faults) / calls() : 0;
}

double Cell::cpuNsPerCall() const {
  std::int64_t cpu = 0;
  for (const CellRound& round : rounds) cpu += round.cpu_ns;
  return calls() > 0 ? static_cast<double>(cpu) / calls() : 0;
}

// Both results are relative to the cell's median: round medians of 95, 100 and 110 about a median
// of 100 give 0.95 and 1.10. When it returns false, neither output has been written.
bool Cell::roundRange(double& lowest, double& highest) const {
  const std::vector<double> medians = roundMedians(roundSamples());
  if (medians.size() < 2 || summary.median <= 0) return false;
  const auto range = std::minmax_element(medians.begin(), medians.end());
  lowest = *range.first / summary.median;
  highest = *range.second / summary.median;
  return true;
}

// Eight seconds of processor time within two seconds of wall time read as 4 cores. Times are
// summed over the rounds before dividing, so longer rounds weigh more.
double Cell::coresBusy() const {
  std::int64_t cpu = 0, wall = 0;
  for (const CellRound& round : rounds) {
    cpu += round.cpu_ns;
    wall += round.sampled_ns;
  }
  return wall > 0 ? static_cast<double>(cpu) / static_cast<double>(wall) : 0;
}

// A ratio of sums, not a mean of ratios: 0.2 s waited in total for 1 s run gives 0.2. The -1 keeps
// "not recorded" apart from a true 0, where no thread waited.
double Cell::waitPerRun() const {
  double wait = 0, run = 0;
  for (const CellRound& round : rounds) {
    for (std::int64_t each : round.samples_wait_ns) wait += static_cast<double>(each);
    for (std::int64_t each : round.samples_run_ns) run += static_cast<double>(each);
  }
  return run > 0 ? wait / run : -1;
}

// A switch count of 0 may mean none happened or none were recorded. The per-sample run times tell
// the two apart: unless some round has them, the answer is -1.
double Cell::switchesPerCall() const {
  std::int64_t switches = 0;
  bool known = false;
  for (const CellRound& round : rounds) {
    switches += round.involuntary_switches;
    known = known || !round.samples_run_ns.empty();
  }
  return known && calls() > 0 ? static_cast<double>(switches) / calls() : -1;
}

double Cell::edgeDensity() const {
  double sum = 0;
  int known = 0;
  for (const CellRound& round : rounds) {
    if (round.edge_density < 0) continue;
    sum += round.edge_density;
    ++known;
  }
  return known > 0 ? sum / known : -1;
}

// For Canny, 3 differing pixels inside, all 3 from the frame, and 12 in the frame read "ok (3
// inside, all reached from the frame, 12 in frame)". Other operations show their largest
// difference.
std::string CrossCheck::describe() const {
  std::string verdict = agrees ? "ok" : "DIFFERS";
  if (operation == "canny") {
    std::string reached;
    if (inside_from_frame > 0) {
      reached = inside_from_frame == differing_inside
                    ? ", all reached from the frame"
                    : ", " + std::to_string(inside_from_frame) + " reached from the frame";
    }
    return verdict + " (" + std::to_string(differing_inside) + " inside" + reached + ", " +
           std::to_string(differing_frame) + " in frame)";
  }
  std::ostringstream difference;
  difference << std::setprecision(3) << largest_difference;
  // A tolerance other than the default 1 is what marks a float comparison here, so the limit is
  // printed only then.
  if (tolerance != 1) difference << ", float pixels: within " << tolerance;
  return verdict + " (max diff " + difference.str() + ")";
}

namespace {

// A linear search that returns the first match. The pointer leads into the vector itself, so
// adding to or clearing that vector can leave it dangling.
template <typename Entry>
const Entry* findEntry(const std::vector<Entry>& entries, const CellKey& key) {
  for (const Entry& entry : entries) {
    if (entry.key() == key) return &entry;
  }
  return nullptr;
}

}  // namespace

const Cell* SweepResult::findCell(const CellKey& key) const { return findEntry(cells, key); }

const Speedup* SweepResult::findSpeedup(const CellKey& key) const { return findEntry(speedups, key); }

const CrossCheck* SweepResult::findCrossCheck(const CellKey& key) const { return findEntry(cross_checks, key); }

// A cell of two rounds rules out a verdict however clear its interval looks. The bounds are
// strict: 1.02 to 1.30 is faster, while 1.00 to 1.30 and 0.97 to 1.10 are undecided.
Claim claimOf(const Speedup& speedup) {
  if (speedup.from_two_rounds) return Claim::undecided;
  if (speedup.has_ci && speedup.ci.low > 1) return Claim::faster;
  if (speedup.has_ci && speedup.ci.high < 1) return Claim::slower;
  return Claim::undecided;
}

const char* claimName(Claim claim) {
  switch (claim) {
    case Claim::faster:
      return "faster";
    case Claim::slower:
      return "slower";
    case Claim::undecided:
      return "undecided";
  }
  return "undecided";
}

int SweepResult::unstableCells() const {
  return static_cast<int>(std::count_if(cells.begin(), cells.end(), [](const Cell& cell) { return cell.unstable; }));
}

// Built from break_evens, so deriveComparisons must have run first; without break-evens the
// summary is empty.
std::vector<OperationSummary> SweepResult::summary() const {
  std::vector<OperationSummary> summaries;
  for (const BreakEven& break_even : break_evens) {
    OperationSummary entry;
    entry.device = break_even.device;
    entry.operation = break_even.operation;
    entry.parameters = break_even.parameters;
    entry.break_even = break_even;
    bool first = true;
    for (const Speedup& speedup : speedups) {
      if (speedup.device != entry.device || speedup.operation != entry.operation ||
          !(speedup.parameters == entry.parameters)) {
        continue;
      }
      const Claim claim = claimOf(speedup);
      (claim == Claim::faster ? entry.faster : claim == Claim::slower ? entry.slower : entry.undecided) += 1;
      // On equal sizes the smallest keeps the first speed-up and the largest takes the last. The
      // latter is also the point from which findBreakEvens starts, as its sort is stable.
      if (first || speedup.megapixels < entry.smallest.megapixels) entry.smallest = speedup;
      if (first || speedup.megapixels >= entry.largest.megapixels) entry.largest = speedup;
      first = false;
    }
    summaries.push_back(entry);
  }
  return summaries;
}

std::vector<ScanSummary> SweepResult::scanSummary() const {
  std::vector<ScanSummary> scans;
  for (const BreakEven& break_even : break_evens) {
    auto same = [&](const ScanSummary& scan) {
      return scan.operation == break_even.operation && scan.device == break_even.device;
    };
    auto found = std::find_if(scans.begin(), scans.end(), same);
    // Inserting may move the vector's storage, so the iterator is taken from insert's result.
    if (found == scans.end()) found = scans.insert(scans.end(), {break_even.operation, break_even.device, {}});
    found->by_parameters.push_back(break_even);
  }
  // Runs only once all break-evens are grouped, since a group's size is not known before.
  scans.erase(
      std::remove_if(scans.begin(), scans.end(), [](const ScanSummary& scan) { return scan.by_parameters.size() < 2; }),
      scans.end());
  return scans;
}

bool SweepResult::anyDisagreement() const {
  return std::any_of(cross_checks.begin(), cross_checks.end(), [](const CrossCheck& check) { return !check.agrees; });
}

namespace {

// The median of a cell's rounds' first calls: what a fresh process pays once, the kernels
// already built and cached.
double firstCallNs(const Cell& cell) {
  // An even count averages the middle two: 10, 20, 30 and 40 give 25. Taking the median keeps one
  // slow start from setting the figure.
  std::vector<double> firsts;
  for (const CellRound& round : cell.rounds) firsts.push_back(static_cast<double>(round.first_ns));
  if (firsts.empty()) return 0;
  std::sort(firsts.begin(), firsts.end());
  const size_t n = firsts.size();
  return n % 2 == 1 ? firsts[n / 2] : (firsts[n / 2 - 1] + firsts[n / 2]) / 2;
}

// Frames until the device's total stays below the processor's: first + (n - 1) calls each.
long framesToPayOff(const Cell& cpu, const Cell& gpu, const Speedup& speedup, double gpu_first_ns) {
  // The device must win beyond its interval, not merely have the smaller median; 0 stands for
  // never.
  if (claimOf(speedup) != Claim::faster) return 0;
  const double saved_a_frame = cpu.perCallNs() - gpu.perCallNs();
  const double extra_first = gpu_first_ns - firstCallNs(cpu);
  if (!(saved_a_frame > 0)) return 0;
  // A first call no dearer than the processor's leaves nothing to earn back.
  if (extra_first <= 0) return 1;
  // The later calls must save more than the extra first cost, so n - 1 is the first whole number
  // above the quotient. With first calls of 100 and 20 and later ones of 6 and 10, 80 / 4 = 20
  // gives 22 frames: at 21 both totals are 220, at 22 they are 226 against 230.
  const double frames = std::floor(extra_first / saved_a_frame) + 2;
  return frames > 1e15 ? 0 : static_cast<long>(frames);
}

// Expects two cells of the same picture and work, as deriveComparisons pairs them. The key comes
// from the device's cell, so findSpeedup is asked with the device's parameters.
Speedup compare(const SweepResult& result, const Cell& cpu, const Cell& gpu) {
  Speedup speedup;
  speedup.picture = cpu.picture;
  speedup.size = cpu.size;
  speedup.megapixels = cpu.megapixels;
  speedup.operation = gpu.operation;
  speedup.parameters = gpu.parameters;
  speedup.device = gpu.device;
  // Assigns only the ratio part and leaves the key set above alone. It replaces every ratio field,
  // so the re-run interval can be widened only afterwards.
  static_cast<CellRatio&>(speedup) = ratioOfCells(cpu, gpu);
  if (cpu.knowsBetweenSweeps() && gpu.knowsBetweenSweeps() && speedup.value > 0) {
    // A re-run's speed-up: both cells move by their re-run's spread, apart as well as together.
    const Interval between = aroundOnLogScale(speedup.value, std::hypot(cpu.rerunLogHalf(), gpu.rerunLogHalf()));
    speedup.rerun = speedup.has_rerun ? hull(speedup.rerun, between) : between;
    speedup.has_rerun = true;
  }
  // The picture goes up in its own type; Canny's edges come down as one 8-bit channel.
  OperationParameters sent, returned;
  sent.pixel_type = gpu.parameters.pixel_type;
  returned.pixel_type = gpu.operation == "canny" ? 0 : gpu.parameters.pixel_type;
  const Cell* upload = result.findCell({gpu.picture, gpu.device, "upload", sent});
  const Cell* download = result.findCell({gpu.picture, gpu.device, "download", returned});
  // Per-call times put transfers of one call a block and operations of several on one footing: 10
  // ms on the processor against 1 + 2 + 1 ms gives 2.5. Without both transfer cells there is no
  // figure.
  if (upload != nullptr && download != nullptr && !gpu.parameters.transfers) {
    speedup.has_transfers = true;
    speedup.with_transfers = cpu.perCallNs() / (upload->perCallNs() + gpu.perCallNs() + download->perCallNs());
  }
  speedup.pays_off_after = framesToPayOff(cpu, gpu, speedup, firstCallNs(gpu));
  // Left at -1 where no build was measured, which differs from 0, measured but never paying off.
  if (gpu.build_cold_ns >= 0) {
    speedup.pays_off_cold = framesToPayOff(cpu, gpu, speedup, static_cast<double>(gpu.build_cold_ns));
    speedup.pays_off_warm = framesToPayOff(cpu, gpu, speedup, static_cast<double>(gpu.build_warm_ns));
  }
  return speedup;
}

}  // namespace

// Uses each cell's plain half-width where compare uses the larger rerunLogHalf, because here the
// two cells come from two sweeps and each is a single draw. Half-widths of 0.03 and 0.04 combine
// to 0.05. On false, `into` is not written.
bool betweenSweepsInterval(double value, const Cell& one, const Cell& other, Interval& into) {
  if (!one.knowsBetweenSweeps() || !other.knowsBetweenSweeps() || !(value > 0)) return false;
  into = aroundOnLogScale(value, std::hypot(one.between_sweeps_log_half, other.between_sweeps_log_half));
  return true;
}

CellRatio ratioOfCells(const Cell& numerator, const Cell& denominator) {
  CellRatio ratio;
  ratio.value = numerator.summary.median / denominator.summary.median;
  // A bootstrap of one or two blocks looks precise and is not.
  if (!numerator.summary.median_ci_exact || !denominator.summary.median_ci_exact) return ratio;
  const Interval point{ratio.value, ratio.value};
  // Taking in the point itself guarantees that the interval holds the reported ratio, even where
  // the bootstrap's would miss it.
  const Interval blocks = hull(bootstrapRatioOfMedians(numerator.samples_ns, denominator.samples_ns), point);
  ratio.has_ci = true;
  ratio.ci = blocks;
  const RatioEstimate over_rounds =
      ratioOfRounds(roundMedians(numerator.roundSamples()), roundMedians(denominator.roundSamples()));
  ratio.from_two_rounds = numerator.summary.from_two_rounds || denominator.summary.from_two_rounds;
  // Variation between rounds can only widen the interval. Where it cannot be judged, the blocks'
  // interval stands alone and there is neither a re-run interval nor a p-value.
  if (over_rounds.valid) {
    ratio.over_rounds = true;
    ratio.ci = hull(blocks, over_rounds.ci);
    ratio.has_rerun = true;
    ratio.rerun = hull(blocks, over_rounds.rerun);
    ratio.has_p = true;
    ratio.p = over_rounds.p;
  }
  return ratio;
}

namespace {

void findBreakEvens(SweepResult& result) {
  std::map<std::tuple<std::string, OperationParameters, std::string>, std::vector<const Speedup*>> series;
  for (const Speedup& speedup : result.speedups) {
    // The pointers lead into result.speedups, which must not change while `series` is in use. The
    // map's ordering also sorts the break-evens by operation, then parameters, then device, which
    // gives scanSummary its parameter order.
    series[{speedup.operation, speedup.parameters, speedup.device}].push_back(&speedup);
  }
  for (auto& entry : series) {
    std::vector<const Speedup*>& points = entry.second;
    std::stable_sort(points.begin(), points.end(),
                     [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    BreakEven break_even;
    std::tie(break_even.operation, break_even.parameters, break_even.device) = entry.first;
    // Walks down from the largest picture and stops at the first that is not faster, so a win
    // below a gap does not count. With 0.3 faster, 1 undecided, and 2 and 8 megapixels faster, the
    // break-even is 2.
    for (auto point = points.rbegin(); point != points.rend() && claimOf(**point) == Claim::faster; ++point) {
      break_even.found = true;
      break_even.picture = (*point)->picture;
      break_even.size = (*point)->size;
      break_even.megapixels = (*point)->megapixels;
    }
    // Only the largest picture decides this: if it is slower, the answer is a plain no, whatever
    // the smaller ones show.
    break_even.undecided = !break_even.found && !points.empty() && claimOf(*points.back()) == Claim::undecided;
    result.break_evens.push_back(break_even);
  }
}

}  // namespace

Cell controlCell(const std::string& device, const std::string& operation) {
  Cell control;
  control.picture = control.size = "control";
  control.operation = operation;
  control.device = device;
  control.unit = device.empty() ? "cpu" : "gpu";
  control.megapixels = 0.262144;  // its buffer's elements, in millions
  // One call a block makes perCallNs the control's median itself.
  control.calls_per_block = 1;
  return control;
}

const Cell* findControl(const SweepResult& result, const std::string& device, const std::string& operation) {
  for (const Cell& control : result.controls) {
    if (control.device == device && control.operation == operation) return &control;
  }
  return nullptr;
}

std::string controlLabel(const std::string& unit, const std::string& operation) {
  return operation == copy_control ? unit + " copy" : unit;
}

// The cells must have been finished before, as the ratios read their summaries. Old results are
// cleared first, so this can be run again after the cells change.
void deriveComparisons(SweepResult& result) {
  result.speedups.clear();
  result.break_evens.clear();
  for (const Cell& gpu : result.cells) {
    if (gpu.unit != "gpu" || isTransfer(gpu.operation)) continue;
    // The processor's cell of the same work: one stands for every mode of the device's calls.
    CellKey on_processor = gpu.key();
    // Processor cells carry no device, so the label must go before the lookup can match. A device
    // cell without a processor counterpart gets no speed-up.
    on_processor.device.clear();
    on_processor.parameters = onProcessor(gpu.parameters);
    const Cell* cpu = result.findCell(on_processor);
    if (cpu != nullptr) result.speedups.push_back(compare(result, *cpu, gpu));
  }
  // Must follow the loop: it keeps pointers into the speed-ups, and growing that vector could move
  // them.
  findBreakEvens(result);
}

}  // namespace sweep
}  // namespace filterbench
