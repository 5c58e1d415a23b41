// Tells the run script whether OpenCV's default OpenCL device is a graphics processor:
// prints the device, exits 0 for a GPU and 1 otherwise.
#include <iostream>

#include "gpu/gpu.h"

int main() {
  filterbench::gpu::setDevice(0);
  std::cout << filterbench::gpu::describeDevice() << std::endl;
  return filterbench::gpu::deviceIsGraphicsProcessor() ? 0 : 1;
}
