// Times the program's measured blocks (five calls of one operation, same picture, same
// arguments) with Google Benchmark, for comparison with the averages the program reports.
// Usage: blocks_bench FOLDER PICTURE... [benchmark flags]
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "benchmark/settings.h"
#include "gpu/gpu.h"

namespace filterbench {
namespace {

void cpuFilterBlock(benchmark::State& state, cv::Mat picture) {
  cv::Mat out;
  for (auto _ : state) {
    for (int call = 0; call < repeat_count; ++call) {
      cv::filter2D(picture, out, ddepth, kernel, anchor, delta, cv::BORDER_DEFAULT);
    }
  }
}

void cpuCannyBlock(benchmark::State& state, cv::Mat picture) {
  cv::Mat out;
  for (auto _ : state) {
    for (int call = 0; call < repeat_count; ++call) {
      cv::Canny(picture, out, canny_low_threshold, canny_high_threshold, canny_aperture, canny_l2_gradient);
    }
  }
}

void gpuFilterBlock(benchmark::State& state, cv::Mat picture) {
  gpu::GpuMat on_device(picture), out;
  for (auto _ : state) {
    for (int call = 0; call < repeat_count; ++call) {
      gpu::filter2D(on_device, out, ddepth, kernel, anchor, cv::BORDER_DEFAULT, gpu::Stream::Null());
    }
  }
}

void gpuCannyBlock(benchmark::State& state, cv::Mat picture) {
  gpu::GpuMat on_device(picture), out;
  for (auto _ : state) {
    for (int call = 0; call < repeat_count; ++call) {
      gpu::Canny(on_device, out, canny_low_threshold, canny_high_threshold, canny_aperture, canny_l2_gradient);
    }
  }
}

}  // namespace
}  // namespace filterbench

int main(int argc, char** argv) {
  using namespace filterbench;
  benchmark::Initialize(&argc, argv);
  if (argc < 3) {
    std::cerr << "usage: blocks_bench FOLDER PICTURE... [benchmark flags]" << std::endl;
    return 2;
  }
  gpu::setDevice(0);
  gpu::requireDevice();
  anchor = cv::Point(-1, -1);
  delta = 0.0;
  ddepth = -1;
  buildKernel();

  const std::string folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    cv::Mat picture = cv::imread(folder + "/" + name, cv::IMREAD_GRAYSCALE);
    if (picture.empty()) {
      std::cerr << "blocks_bench: cannot read " << folder << "/" << name << std::endl;
      return 1;
    }
    auto add = [&](const char* label, void (*block)(benchmark::State&, cv::Mat)) {
      benchmark::RegisterBenchmark((std::string(label) + "/" + name).c_str(), block, picture)
          ->Iterations(pass_count)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    };
    add("cpu_filter", filterbench::cpuFilterBlock);
    add("cpu_canny", filterbench::cpuCannyBlock);
    add("gpu_filter", filterbench::gpuFilterBlock);
    add("gpu_canny", filterbench::gpuCannyBlock);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
