// The OpenCL devices of the GPU unit.
#include "sweep/measure/devices.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "gpu/gpu.h"
#include "process/resource_use.h"
#include "sweep/exit_status.h"
#include "sweep/measure/context.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Turns the device option into device indices with matching descriptions, and opens those devices
// again from their indices in a round's process. chooseDevices has chooseIndices fill both lists
// in one order, where -1 stands for OpenCV's default device and other values index
// gpu::listDevices(). reopenDevices checks such indices against a fresh listing before it selects
// the default device. Where no device can be had, the Problem thrown while choosing carries the
// advice built here.
std::string noDeviceAdvice(const std::string& option, const std::string& reason) {
  const char* configured = std::getenv("OPENCV_OPENCL_DEVICE");
  std::string setting;
  if (!option.empty() && option != "all") {
    // The option is named before the environment variable because the caller has already copied it
    // there; naming both would say the same thing twice.
    setting = "--device " + option + " selects none. ";
  } else if (configured != nullptr) {
    setting = std::string("OPENCV_OPENCL_DEVICE is \"") + configured + "\". ";
  }
  // OpenCL runtimes map hundreds of megabytes when they start: under a tight `ulimit -v` they
  // fail as if there were no driver.
  const std::uint64_t limit = addressSpaceLimit();
  // Shifting by 20 turns bytes into MiB: 536870912 becomes 512. A limit of 0 means there is none,
  // and the advice turns to drivers instead.
  const std::string fix =
      limit != 0 ? "The process's address-space limit (ulimit -v) is " + std::to_string(limit >> 20) +
                       " MiB, less than OpenCL runtimes may need to start: raise it (ulimit -v unlimited), or "
                 : "Install an OpenCL driver (see the README), list the devices with --list-devices and pick one "
                   "with --device, or ";
  return "no usable OpenCL device for the GPU unit (" + reason + "). " + setting + fix +
         "measure the processor alone with --units cpu. Nothing was measured.";
}

std::vector<int> chooseIndices(const std::string& option, std::vector<gpu::DeviceInfo>& chosen) {
  if (option == "all") {
    chosen = gpu::listDevices();
    if (chosen.empty()) throw Problem(noDeviceAdvice(option, "OpenCL lists no device"));
    std::vector<int> all;
    for (size_t i = 0; i < chosen.size(); ++i) all.push_back(static_cast<int>(i));
    return all;
  }
  gpu::setDevice(0);
  if (gpu::deviceAvailable()) {
    chosen = {gpu::currentDevice()};
    return {-1};
  }
  // Asked for nothing in particular, and OpenCV found no GPU: take the first OpenCL device
  // there is (often PoCL on the processor), and say so.
  const std::vector<gpu::DeviceInfo> listed = gpu::listDevices();
  // The fallback is only for a user who named no device: an option, or the variable being set at
  // all, ends in an error rather than in measuring another device.
  if (!option.empty() || std::getenv("OPENCV_OPENCL_DEVICE") != nullptr || listed.empty()) {
    throw Problem(noDeviceAdvice(option, "OpenCV selects none"));
  }
  say("OpenCV's default OpenCL device is not usable here; the GPU unit uses the first OpenCL device, " +
      visible(listed[0].name, 200) + " (" + visible(listed[0].kind, 20) + "). Choose another with --device.");
  chosen = {listed[0]};
  return {0};
}

}  // namespace

ChosenDevices chooseDevices(const std::string& option) {
  std::vector<gpu::DeviceInfo> chosen;
  ChosenDevices devices;
  devices.indices = chooseIndices(option, chosen);
  devices.described = describeDevices(chosen);
  return devices;
}

void reopenDevices(const std::vector<int>& indices) {
  // Devices are listed only if some index is not -1. Otherwise the count stays 0, which does no
  // harm because -1 passes the check below.
  const bool any_listed = std::any_of(indices.begin(), indices.end(), [](int index) { return index != -1; });
  const size_t listed = any_listed ? gpu::listDevices().size() : 0;
  for (int index : indices) {
    if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= listed)) {
      // With two devices listed, 0 and 1 pass and 2 ends here. The usage status matters:
      // reopenOrDropDevices passes it on, but turns the Problem thrown further down into failures
      // of the device cells.
      throw Problem("the round was asked for OpenCL device " + std::to_string(index) + ", but OpenCL lists " +
                        std::to_string(listed) + "; rounds are started by filterbench-sweep itself",
                    status_usage);
    }
  }
  if (std::find(indices.begin(), indices.end(), -1) == indices.end()) return;
  gpu::setDevice(0);
  if (!gpu::deviceAvailable()) throw Problem("OpenCV's default OpenCL device was not usable in this round's process");
}

}  // namespace sweep
}  // namespace filterbench
