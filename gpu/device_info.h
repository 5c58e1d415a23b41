// An OpenCL device as the tools list it: what names it and what it can hold.
#pragma once

#include <cstddef>
#include <string>

namespace filterbench {
namespace gpu {

struct DeviceInfo {
  std::string platform;
  std::string name;
  std::string kind;  // "GPU", "CPU", "accelerator" or "other"
  std::string vendor;
  std::string driver;          // the driver's version
  std::string opencl_version;  // the device's OpenCL version
  int compute_units = 0;
  std::size_t global_memory = 0;   // bytes
  std::size_t max_allocation = 0;  // bytes, the largest single buffer
  bool isGraphicsProcessor() const { return kind == "GPU"; }
};

}  // namespace gpu
}  // namespace filterbench
