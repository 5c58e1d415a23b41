// The context a sweep ran in: machine, OpenCV, OpenCL devices, command line and version.
#pragma once

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Labels the devices gpu0, gpu1, ... and notes any that is not a graphics processor.
std::vector<Device> describeDevices(const std::vector<gpu::DeviceInfo>& devices);

// Sets OpenCV's processor threads to `requested` (0: OpenCV's own choice) as far as its thread
// library grants them, saying on standard error when it cuts the request; the number set.
int useThreads(int requested);

// OpenCV's parallel framework ("tbb", "pthreads", ...).
std::string parallelFramework();

Context collectContext(int argc, char** argv, const std::vector<Device>& devices);

}  // namespace sweep
}  // namespace filterbench
