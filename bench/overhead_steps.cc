// Times the steps the program takes outside its measured blocks, one by one, with the
// program's own calls: device selection, picture decoding, kernel, upload and release.
// Usage: overhead_steps PICTURE; prints "step milliseconds" lines.
#include <chrono>
#include <iostream>

#include <opencv2/imgcodecs.hpp>

#include "benchmark/values.h"
#include "gpu/gpu.h"
#include "process/allocator.h"

namespace {

template <typename Step>
void timeStep(const char* name, Step step) {
  auto start = std::chrono::steady_clock::now();
  step();
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::cout << name << " " << took.count() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  namespace gpu = filterbench::gpu;
  filterbench::setAllocator(filterbench::default_allocator);
  if (argc != 2) {
    std::cerr << "usage: overhead_steps PICTURE" << std::endl;
    return 2;
  }
  std::cout << "opencv_version " << CV_VERSION << std::endl;
  cv::Mat picture;
  timeStep("device_selection", [] { gpu::setDevice(0); });
  timeStep("picture_decoding", [&] { picture = cv::imread(argv[1], cv::IMREAD_GRAYSCALE); });
  timeStep("kernel_building", [] { filterbench::buildKernel(); });
  gpu::GpuMat on_device;
  timeStep("upload", [&] { on_device = gpu::GpuMat(picture); });
  gpu::GpuMat out;
  timeStep("first_device_call", [&] {
    gpu::filter2D(on_device, out, -1, filterbench::kernel, cv::Point(-1, -1), cv::BORDER_DEFAULT, gpu::Stream::Null());
  });
  timeStep("release", [&] {
    out.release();
    on_device.release();
  });
  return 0;
}
