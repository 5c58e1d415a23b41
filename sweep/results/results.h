// What a sweep finds: the context it ran in, a cell per picture, unit, device and operation
// with every sample, the speed-ups, the cross-check of the results and what failed.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gpu/device_info.h"
#include "sweep/results/cell_key.h"
#include "sweep/results/settings.h"
#include "sweep/results/statistics.h"

namespace filterbench {
namespace sweep {

constexpr int format_version = 2;
constexpr const char* format_name = "filterbench-sweep";

// A device of the GPU unit as a sweep records it.
struct Device : gpu::DeviceInfo {
  std::string label;  // "gpu0", "gpu1", ... as the tables name it
  std::string note;   // said plainly when the "GPU" is not a graphics processor
};

struct Context {
  std::string date;
  std::string host;
  std::string processor;
  int cores = 0;
  std::string opencv_version;
  std::string parallel_framework;
  int threads = 0;
  std::string simd;
  std::vector<Device> devices;
  std::string command_line;
  std::string program_version;
  // What makes a machine noisy, and how the processes were set up.
  std::string allocator;
  // The rounds' scheduling as they got it: "realtime" or "normal"; "" in older files. Where
  // real-time was asked for and refused, why.
  std::string scheduling;
  std::string scheduling_refusal;
  std::string kernel;
  std::string governor;      // "" where Linux does not show it
  int threads_per_core = 0;  // 2 with SMT; 0 where Linux does not show it (and in older files)
  std::string boost;         // the frequency boost, "on" or "off"; "" where not shown
  // OpenCV's build as it bears on the figures: its optimised paths (IPP), OpenCL and the SIMD
  // code it dispatches to; "" in older files.
  std::string opencv_build;
  double cpu_mhz = 0;       // 0 where Linux does not show it
  double load_before = -1;  // one-minute load average; -1 unknown
  double load_after = -1;
  // How long a thread woken on another processor waited to run, at the start and at the end
  // (wakeToRunNs); -1 unknown, as in older files.
  std::int64_t wake_before_ns = -1;
  std::int64_t wake_after_ns = -1;
  std::optional<std::string> opencl_device_setting;  // OPENCV_OPENCL_DEVICE as the sweep found it, if set
  int controls_version = 1;  // which workload the controls were (ProcessorControl::version); 1 in older files
};

// The machine a sweep ran on, as its figures depend on it, a field at a time in the order the
// comparison names them: processor, cores and SMT, frequency governor and boost, the kernel,
// OpenCV's build, the allocator, and each device with its platform, driver and OpenCL version.
// Sweeps of one fingerprint are of one machine as it was set up; a driver update is another.
std::vector<std::pair<std::string, std::string>> fingerprintFields(const Context& context);
// The fields' digest, 16 hexadecimal digits: one machine's sweeps share it.
std::string fingerprintId(const Context& context);

struct Picture {
  std::string name;  // as given, or the generated picture's file name
  std::string path;
  int width = 0;
  int height = 0;
  std::string checksum;  // of the grey pixels, to tell two pictures of one name apart; "" unknown
  double megapixels() const { return static_cast<double>(width) * height / 1e6; }
  std::string size() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// Why sampling a cell (or one round of it) ended.
// out_of_reach: an A/B cell whose verdict its last round could hardly have reached.
enum class StopReason { interval, samples, time, rounds, stop, failed, out_of_reach };
const char* stopReasonName(StopReason reason);  // "interval", "samples", ..., "failed", "out_of_reach"
bool stopReasonFromName(const std::string& name, StopReason& reason);
std::string describeStopReason(StopReason reason);  // for tables: "goal reached", ...

// The fewest earlier sweeps whose spread a cell's re-run interval takes in.
constexpr int min_earlier_sweeps = 5;

// One cell's share of one round: a process of its own, its first call and warm-up timed apart.
struct CellRound {
  int round = 1;
  std::int64_t first_ns = 0;
  std::vector<std::int64_t> warmup_samples_ns;  // per block, as samples are; none in files made before
  std::int64_t warmup_ns = 0;                   // the warm-up's wall time
  std::vector<std::int64_t> samples_ns;
  std::int64_t minor_faults = 0;  // during the sampled blocks
  std::int64_t cpu_ns = 0;        // processor time, user + system, of the sampled blocks
  std::int64_t sampled_ns = 0;    // wall time of the sampled blocks, from the first's start to the last's end
  StopReason stopped_by = StopReason::samples;
  int calls_per_sample = 0;      // calls timed together for one sample; 0: one block (files made before)
  std::int64_t calls_timed = 0;  // every sampled call; 0: one block a sample (files made before)
  std::int64_t started_ns = 0;   // the first call's start after the sweep's; 0 in files made before
  // Where the round took turns with other processes: the waits for its turn during the cell, as
  // pairs of offsets (from, to) from its first call's start. None alone and in files made before.
  std::vector<std::int64_t> paused_ns = {};
  // What each sample met of the machine, per block as its time is: its threads' time waiting in
  // a run queue for a processor, and their time on one. None in files made before.
  std::vector<std::int64_t> samples_wait_ns = {};
  std::vector<std::int64_t> samples_run_ns = {};
  // Over the sampled blocks: the times the kernel took a processor from the process's threads,
  // and the machine's steal time (its hypervisor's other guests), every processor's.
  std::int64_t involuntary_switches = 0;
  std::int64_t steal_ns = 0;
  // Canny's: the share of its output's pixels that are edges, what its time depends on; -1 for
  // other operations and in files made before.
  double edge_density = -1;
};

// One picture, unit (device) and operation. The operations are "filter2d" and "canny",
// timed in blocks of five calls, and for a device "upload" and "download", one transfer
// a block.
struct Cell : CellKey {
  std::string size;
  double megapixels = 0;
  std::string unit;  // "cpu" or "gpu"
  int calls_per_block = 0;
  std::vector<CellRound> rounds;
  // How far this cell's figure moved between the earlier sweeps of the same setting and machine
  // in the store, when there were enough of them: the half-width, on the logarithmic scale, of
  // where one more sweep's figure falls about theirs (95%). The re-run interval, about this
  // sweep's own figure, takes it in twice: once for this sweep, once for the re-run.
  int earlier_sweeps = 0;
  double between_sweeps_log_half = 0;
  // A device cell's first call in a fresh process, where --build-costs measured it: its kernels
  // built from empty kernel caches (cold), and loaded from the caches that build filled (warm);
  // -1 where not measured.
  std::int64_t build_cold_ns = -1;
  std::int64_t build_warm_ns = -1;
  bool knowsBetweenSweeps() const { return earlier_sweeps >= min_earlier_sweeps; }
  // How far a re-run's figure may lie from this sweep's own by that move (log scale, 95%): this
  // sweep's figure is one draw of it and the re-run's another.
  double rerunLogHalf() const { return std::hypot(between_sweeps_log_half, between_sweeps_log_half); }
  // Derived from the rounds by finish():
  std::int64_t first_ns = 0;             // the first round's first call
  std::vector<std::int64_t> samples_ns;  // every round's samples, pooled
  Summary summary;                       // median and interval over the rounds
  bool median_ci_within_2pct = false;
  bool reached_target = false;                 // the interval within the sweep's precision target
  StopReason stopped_by = StopReason::rounds;  // as the rounds' plan decided it, or as the file holds it
  double round_spread = 1;                     // the largest round median over the smallest
  bool unstable = false;                       // rounds that disagree beyond their own intervals

  // Recomputes the derived figures from the rounds (all but why it stopped); `target_fraction`
  // is the interval's goal.
  void finish(double target_fraction);
  std::vector<std::vector<std::int64_t>> roundSamples() const;
  double perCallNs() const { return summary.median / calls_per_block; }
  double megapixelsPerSecond() const { return megapixels / (perCallNs() / 1e9); }
  int calls() const;  // sampled calls over all rounds
  double faultsPerCall() const;
  double cpuNsPerCall() const;
  double coresBusy() const;  // processor time over wall time of the sampled blocks; 0 unknown
  // How long the process's threads waited in a run queue for a processor during the samples,
  // over how long they ran: 0.8 where a thread waited 0.8 s for each second it had. -1 where the
  // file does not say (made before).
  double waitPerRun() const;
  // Involuntary context switches a call over the sampled blocks; -1 where not known.
  double switchesPerCall() const;
  // Canny's share of edge pixels, the mean over its rounds; -1 where not known.
  double edgeDensity() const;
  // The lowest and the highest of its rounds' medians, each over its figure: how far the
  // machine moved over the sweep, for a control. False with fewer than two rounds.
  bool roundRange(double& lowest, double& highest) const;
};

// The ratio of two cells' figures (the mean of their round medians) with its 95% intervals:
// both a speed-up (the processor over a device) and a comparison of two sweeps (a later one
// over the first) are this.
struct CellRatio {
  double value = 0;
  Interval ci;               // never narrower than a bootstrap of the pooled blocks
  bool has_ci = false;       // false when a cell has no interval of its own (one round of few blocks)
  bool over_rounds = false;  // false: from one round's blocks, run-to-run variation left out
  Interval rerun;            // where the ratio of a re-run falls; only over rounds
  bool has_rerun = false;
  double p = 1;  // Welch's t on the log round medians, the round as the unit
  bool has_p = false;
  bool from_two_rounds = false;  // a cell of two rounds: see Summary::from_two_rounds
};
CellRatio ratioOfCells(const Cell& numerator, const Cell& denominator);
// Where the store gave both cells how far their figures move between sweeps, how far the ratio
// of one sweep's cell to another sweep's (`value`) moves: the two cells move apart as well as
// together, so their spreads add. False where either cell has none.
bool betweenSweepsInterval(double value, const Cell& one, const Cell& other, Interval& into);

// The processor's cell of a picture and operation against a device's: the key is the device's,
// the ratio the processor's figure over the device's (above 1 the device is faster).
struct Speedup : CellKey, CellRatio {
  std::string size;
  double megapixels = 0;
  double with_transfers = 0;  // processor per call / (upload + device per call + download)
  bool has_transfers = false;
  // For a program that processes frames one after another in a fresh process, kernels already in
  // the driver's cache: after how many frames the device's total time, its first call's cost
  // included, stays below the processor's. 0: never (the device is not faster beyond its interval).
  long pays_off_after = 0;
  // The same from the device's first call in a fresh process with empty kernel caches (cold) and
  // with the caches filled (warm), where --build-costs measured them; -1 where not measured.
  long pays_off_cold = -1;
  long pays_off_warm = -1;
};

// What a speed-up's 95% interval allows one to say of the device: faster when the interval lies
// above 1, slower when below, else (or without an interval) undecided.
enum class Claim { faster, slower, undecided };
Claim claimOf(const Speedup& speedup);
const char* claimName(Claim claim);  // "faster", "slower", "undecided"

// Where the device starts to win an operation: the smallest picture from which on it is
// faster, beyond its interval, at every larger size in the sweep.
struct BreakEven {
  std::string operation;
  OperationParameters parameters;
  std::string device;
  bool found = false;
  bool undecided = false;  // none found, and the largest picture's interval holds 1
  std::string picture;
  std::string size;
  double megapixels = 0;
};

// A device against the processor in one operation, across the picture sizes.
struct OperationSummary {
  std::string device;
  std::string operation;
  OperationParameters parameters;
  int faster = 0;  // sizes, by their intervals
  int slower = 0;
  int undecided = 0;
  Speedup smallest;  // at the smallest and the largest picture
  Speedup largest;
  BreakEven break_even;
};

// A scan's answer for an operation and device: where the device wins with each parameter set,
// the break-even of each, in the order of their parameters.
struct ScanSummary {
  std::string operation;
  std::string device;
  std::vector<BreakEven> by_parameters;
};

// The key is the device's cell.
struct CrossCheck : CellKey {
  std::string size;
  double largest_difference = 0;  // convolution: grey levels, in 8-bit or float pixels
  double tolerance = 1;           // convolution: the largest that agrees, 1 grey level (float: 0.01)
  int differing_inside = 0;       // Canny: pixels inside the 2-pixel frame
  int inside_from_frame = 0;      // Canny: of those, pixels of edge chains that differ from the frame on
  int differing_frame = 0;        // Canny: pixels in the frame
  bool agrees = true;
  std::string describe() const;
};

// A device cell's first call in a round that only builds kernels: what building them cost.
struct KernelBuild : CellKey {
  std::int64_t ns = 0;
};

struct CellFailure {
  std::string picture;
  std::string unit;
  std::string operation;  // the operation's label, with its parameters ("filter2d-k15"); "" for all
  std::string message;
};

struct SweepResult {
  Context context;
  SweepSettings settings;
  std::vector<Picture> pictures;
  std::vector<Cell> cells;
  // The controls of each unit, a cell each (see controlCell): their rounds are the machine's
  // speed round by round, beside the cells measured then. None in files made before, and no copy
  // control in files made before it.
  std::vector<Cell> controls;
  std::vector<Speedup> speedups;
  std::vector<BreakEven> break_evens;
  std::vector<CrossCheck> cross_checks;
  std::vector<CellFailure> failures;
  // Only in a round's report that builds kernels: each device cell's first call.
  std::vector<KernelBuild> builds;
  bool complete = true;
  std::string stopped_by;                    // the signal's name when the run was stopped
  std::string label;                         // the name it was stored by, "" when none
  int format_version_read = format_version;  // of the file it was read from

  // The entries of one cell, or null.
  const Cell* findCell(const CellKey& key) const;
  const Speedup* findSpeedup(const CellKey& key) const;
  const CrossCheck* findCrossCheck(const CellKey& key) const;
  bool anyDisagreement() const;
  int unstableCells() const;
  // One entry a device and operation, in the order of the speed-ups.
  std::vector<OperationSummary> summary() const;
  // One entry a device and operation measured with more than one parameter set.
  std::vector<ScanSummary> scanSummary() const;
};

// A control cell of a unit (its device's label, or "" for the processor), without rounds:
// `operation` is compute_control or copy_control.
Cell controlCell(const std::string& device, const std::string& operation);
// A control of a unit in `result`, or null.
const Cell* findControl(const SweepResult& result, const std::string& device, const std::string& operation);
// How the reports name a control: its unit ("cpu", "gpu0"), and "gpu0 copy" for a device's copy.
std::string controlLabel(const std::string& unit, const std::string& operation);

// Fills in the speed-ups and break-even points from the cells.
void deriveComparisons(SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
