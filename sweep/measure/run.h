// The sweep's measurements: every picture, unit, device and operation, one cell at a time.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "sweep/results/results.h"
#include "sweep/measure/sampler.h"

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
  std::vector<std::string> operations;
  Limits limits;
  bool show_progress = false;
};

// Measures every cell of the plan into `result`. A failing cell is reported on standard
// error and recorded, and the sweep goes on; a stop signal ends it after the current block.
void runSweep(const Plan& plan, SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
