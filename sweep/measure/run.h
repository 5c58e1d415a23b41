// One round of a sweep: every picture, unit, device and operation once, in a shuffled order,
// in the process that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "sweep/measure/sampler.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct LoadedPicture {
  Picture description;
  cv::Mat pixels;  // 8-bit grey
};

struct Plan {
  std::vector<LoadedPicture> pictures;
  bool on_cpu = true;
  std::vector<int> devices;  // indices into gpu::listDevices(); -1 for OpenCV's default device
  std::vector<std::string> device_labels;  // "gpu0", ... one a device
  std::vector<std::string> operations;
  Limits limits;  // this round's share
  int round = 1;
  int rounds = 1;
  std::uint64_t seed = 0;
  bool show_progress = false;
  std::int64_t sweep_started_ns = 0;  // on the system's monotonic clock, which every process shares
};

// The cells of one round, in the order this round measures them.
struct CellTask {
  size_t picture = 0;
  int device = -2;  // index into Plan::devices, or -2 for the processor
  std::string operation;
};
std::vector<CellTask> roundOrder(const Plan& plan);

// Hears the picture, unit ("cpu" or the device's label) and operation of each cell, and its
// name for people, before the cell starts.
using CellStarts = std::function<void(const std::string& picture, const std::string& unit,
                                      const std::string& operation, const std::string& label)>;

// Measures every cell of the plan once into `result`, each cell with one round. A failing cell
// is reported on standard error and recorded, and the round goes on; a stop signal ends it
// after the current block, keeping the complete cells. `on_cell` hears each cell's name
// before it starts.
void runRound(const Plan& plan, SweepResult& result, const CellStarts& on_cell);

}  // namespace sweep
}  // namespace filterbench
