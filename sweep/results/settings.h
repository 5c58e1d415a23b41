// What a sweep was asked to measure and how: the one record of its settings, with the command
// line's defaults, carried unchanged from the options into every round and into its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/results/cell_key.h"

namespace filterbench {
namespace sweep {

struct SweepSettings {
  std::vector<std::string> units{"cpu", "gpu"};
  std::vector<std::string> operations = measuredOperations();
  int min_samples = 5;  // totals over the sweep, after each round's first call and warm-up
  int max_samples = 1000;
  double max_time_s = 30;       // a cell's total over the rounds; 0: no limit
  double max_sweep_time_s = 0;  // the rounds' wall time over the whole sweep; 0: no limit
  int rounds = 10;              // at least
  int max_rounds = 30;
  double precision_percent = 5;  // the goal: the median's 95% interval within +-this
  std::uint64_t seed = 0;        // of the rounds' cell orders
  int threads = 0;               // OpenCV's processor threads asked for; 0: OpenCV's choice
  std::string allocator = "pinned";
  std::string scheduling = "realtime";  // asked for: "realtime" or "normal"
  bool build_costs = false;             // each device cell's first call measured cold and warm, before the rounds
  // A scan: each operation measured with each of these (the defaults: a plain sweep).
  std::vector<int> kernel_sizes{OperationParameters::default_kernel_size};
  std::vector<int> canny_apertures{OperationParameters::default_canny_aperture};
  std::vector<bool> canny_l2{false};
  std::vector<bool> throughput{false};  // the calling modes: latency (false), throughput (true)
  std::vector<int> contents{0};         // what the pictures hold: 0 as they are, 1 noise, 2 flat
  std::vector<bool> transfers{false};   // a device's calls without (false) and with (true) their transfers
  std::vector<int> pixel_types{0};      // the pixels' types: 0 8UC1, 1 8UC3, 2 8UC4, 3 32FC1, 4 32FC4

  bool wants(const std::string& unit) const;
  // The parameter sets `operation` is measured with, the defaults first where they are asked for.
  std::vector<OperationParameters> parametersOf(const std::string& operation) const;
  bool isScan() const;
  // The cells asked for that are not measured, grouped by their reason.
  struct Skipped {
    std::string units;                // "cpu", "gpu" or "cpu and gpu"
    std::vector<std::string> labels;  // the operations' labels: "canny-32fc1", ...
    std::string reason;
  };
  std::vector<Skipped> skipped() const;
  // ... in a line each: "canny-32fc1 on cpu and gpu: Canny takes 8-bit pictures only".
  std::vector<std::string> skippedLines() const;
  double targetFraction() const { return precision_percent / 100; }
};

}  // namespace sweep
}  // namespace filterbench
