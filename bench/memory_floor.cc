// The least memory the comparison can take: the program's OpenCV calls on one picture, in
// the program's order, without its menus, report or program-wide values.
// Usage: memory_floor PICTURE
#include <iostream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gpu/gpu.h"
#include "process/allocator.h"

int main(int argc, char** argv) {
  namespace gpu = filterbench::gpu;
  filterbench::setAllocator(filterbench::default_allocator);
  if (argc != 2) {
    std::cerr << "usage: memory_floor PICTURE" << std::endl;
    return 2;
  }
  gpu::setDevice(0);
  cv::Mat picture = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
  cv::Mat kernel = cv::Mat::ones(5, 5, CV_32F) / 25.0;
  cv::Mat out;
  for (int block = 0; block < 29 * 5; ++block) {
    cv::filter2D(picture, out, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_DEFAULT);
    cv::Canny(picture, out, 35.0, 200.0, 3, false);
  }
  gpu::GpuMat on_device(picture), device_out;
  for (int block = 0; block < 29 * 5; ++block) {
    gpu::filter2D(on_device, device_out, -1, kernel, cv::Point(-1, -1), cv::BORDER_DEFAULT, gpu::Stream::Null());
    gpu::Canny(on_device, device_out, 35.0, 200.0, 3, false);
  }
  device_out.release();
  on_device.release();
  return 0;
}
