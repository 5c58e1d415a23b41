// What a sweep finds: the context it ran in, a cell per picture, unit, device and operation
// with every sample, the speed-ups, the cross-check of the results and what failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/results/statistics.h"

namespace filterbench {
namespace sweep {

constexpr int format_version = 1;
constexpr const char* format_name = "filterbench-sweep";

inline bool isTransfer(const std::string& operation) {
  return operation == "upload" || operation == "download";
}

struct Device {
  std::string label;  // "gpu0", "gpu1", ... as the tables name it
  std::string platform;
  std::string name;
  std::string kind;
  std::string vendor;
  std::string driver;
  std::string opencl_version;
  int compute_units = 0;
  std::uint64_t global_memory = 0;
  std::uint64_t max_allocation = 0;
  std::string note;  // said plainly when the "GPU" is not a graphics processor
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
};

struct Picture {
  std::string name;  // as given, or the generated picture's file name
  std::string path;
  int width = 0;
  int height = 0;
  double megapixels() const { return static_cast<double>(width) * height / 1e6; }
  std::string size() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// One picture, unit (device) and operation. The operations are "filter2d" and "canny",
// timed in blocks of five calls, and for a device "upload" and "download", one transfer
// a block.
struct Cell {
  std::string picture;  // Picture::name
  std::string size;
  double megapixels = 0;
  std::string unit;    // "cpu" or "gpu"
  std::string device;  // "" for the processor, else Device::label
  std::string operation;
  int calls_per_block = 0;
  std::int64_t first_ns = 0;
  std::vector<std::int64_t> samples_ns;
  Summary summary;
  bool median_ci_within_2pct = false;

  double perCallNs() const { return summary.median / calls_per_block; }
  double megapixelsPerSecond() const { return megapixels / (perCallNs() / 1e9); }
};

struct Speedup {
  std::string picture;
  std::string size;
  double megapixels = 0;
  std::string operation;
  std::string device;
  double speedup = 0;  // processor median / device median
  Interval ci;
  double with_transfers = 0;  // processor per call / (upload + device per call + download)
  bool has_transfers = false;
};

// Where the device starts to win an operation: the smallest picture from which on it is
// faster at every larger size in the sweep.
struct BreakEven {
  std::string operation;
  std::string device;
  bool found = false;
  std::string picture;
  std::string size;
  double megapixels = 0;
};

struct CrossCheck {
  std::string picture;
  std::string size;
  std::string operation;
  std::string device;
  int largest_difference = 0;  // convolution: grey levels
  int differing_inside = 0;    // Canny: pixels inside the 2-pixel frame
  int inside_from_frame = 0;   // Canny: of those, pixels of edge chains that differ from the frame on
  int differing_frame = 0;     // Canny: pixels in the frame
  bool agrees = true;
  std::string describe() const;
};

struct CellFailure {
  std::string picture;
  std::string unit;
  std::string operation;
  std::string message;
};

struct SweepSettings {
  std::vector<std::string> units;
  std::vector<std::string> operations;
  int min_samples = 5;
  int max_samples = 29;
  double max_time_s = 10;
};

struct SweepResult {
  Context context;
  SweepSettings settings;
  std::vector<Picture> pictures;
  std::vector<Cell> cells;
  std::vector<Speedup> speedups;
  std::vector<BreakEven> break_evens;
  std::vector<CrossCheck> cross_checks;
  std::vector<CellFailure> failures;
  bool complete = true;
  std::string stopped_by;  // the signal's name when the run was stopped

  // The entries of one picture, device ("" for the processor) and operation, or null.
  const Cell* findCell(const std::string& picture, const std::string& device, const std::string& operation) const;
  const Speedup* findSpeedup(const std::string& picture, const std::string& device,
                             const std::string& operation) const;
  const CrossCheck* findCrossCheck(const std::string& picture, const std::string& device,
                                   const std::string& operation) const;
  bool anyDisagreement() const;
};

// Fills in the speed-ups and break-even points from the cells.
void deriveComparisons(SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
