// The OpenCL devices of the GPU unit: OpenCV's default device, the one --device names, or
// every device; and, when there is none, what to do about it.
#pragma once

#include <string>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct ChosenDevices {
  std::vector<int> indices;       // into gpu::listDevices(); -1 for OpenCV's default device
  std::vector<Device> described;  // labelled gpu0, gpu1, ... in the same order
};

// `option` is "" for OpenCV's default device, "all", or OPENCV_OPENCL_DEVICE syntax, which
// the caller has put into the environment. Says on standard error when it takes another
// device than OpenCV's default. Throws Problem when there is none.
ChosenDevices chooseDevices(const std::string& option);

// In a round's process: makes the chosen devices usable again. Throws Problem.
void reopenDevices(const std::vector<int>& indices);

}  // namespace sweep
}  // namespace filterbench
