// Times the program's measured blocks (five calls of one operation, same picture, same
// arguments) with Google Benchmark, for comparison with the averages the program reports.
// Usage: blocks_bench FOLDER PICTURE... [benchmark flags]; one picture a process is closest
// to the program, which reads one picture.
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "benchmark/values.h"
#include "blocks/calls.h"
#include "gpu/gpu.h"
#include "process/allocator.h"

namespace filterbench {
namespace {

// Each benchmark times its own block of a pass and runs the other block of the pass untimed,
// into the same output picture, so that every timed block meets what it meets in the program.

const FilterSetting& programsFilter() {
  static const FilterSetting filter = averagingFilter(5);
  return filter;
}

void cpuFilter(const cv::Mat& picture, cv::Mat& out) { filterOnCpu(picture, out, programsFilter()); }
void cpuCanny(const cv::Mat& picture, cv::Mat& out) { cannyOnCpu(picture, out); }
void gpuFilter(const gpu::GpuMat& picture, gpu::GpuMat& out) { filterOnGpu(picture, out, programsFilter()); }
void gpuCanny(const gpu::GpuMat& picture, gpu::GpuMat& out) { cannyOnGpu(picture, out); }

template <typename Picture, typename Operation>
void block(const Picture& picture, Picture& out, Operation operation) {
  runBlock([&] { operation(picture, out); });
}

template <typename Picture>
void timeFilterBlocks(benchmark::State& state, const Picture& picture, void (*filter)(const Picture&, Picture&),
                      void (*canny)(const Picture&, Picture&)) {
  Picture out;
  for (auto _ : state) {
    block(picture, out, filter);
    state.PauseTiming();
    block(picture, out, canny);
    state.ResumeTiming();
  }
}

template <typename Picture>
void timeCannyBlocks(benchmark::State& state, const Picture& picture, void (*filter)(const Picture&, Picture&),
                     void (*canny)(const Picture&, Picture&)) {
  Picture out;
  for (auto _ : state) {
    state.PauseTiming();
    block(picture, out, filter);
    state.ResumeTiming();
    block(picture, out, canny);
  }
}

void cpuFilterBlocks(benchmark::State& state, cv::Mat picture) {
  timeFilterBlocks<cv::Mat>(state, picture, cpuFilter, cpuCanny);
}

void cpuCannyBlocks(benchmark::State& state, cv::Mat picture) {
  timeCannyBlocks<cv::Mat>(state, picture, cpuFilter, cpuCanny);
}

void gpuFilterBlocks(benchmark::State& state, cv::Mat picture) {
  timeFilterBlocks<gpu::GpuMat>(state, gpu::GpuMat(picture), gpuFilter, gpuCanny);
}

void gpuCannyBlocks(benchmark::State& state, cv::Mat picture) {
  timeCannyBlocks<gpu::GpuMat>(state, gpu::GpuMat(picture), gpuFilter, gpuCanny);
}

}  // namespace
}  // namespace filterbench

int main(int argc, char** argv) {
  using namespace filterbench;
  setAllocator(default_allocator);
  benchmark::Initialize(&argc, argv);
  if (argc < 3) {
    std::cerr << "usage: blocks_bench FOLDER PICTURE... [benchmark flags]" << std::endl;
    return 2;
  }
  gpu::setDevice(0);
  gpu::requireDevice();

  const std::string folder = argv[1];
  std::vector<std::pair<std::string, cv::Mat>> pictures;
  for (int i = 2; i < argc; ++i) {
    cv::Mat picture = cv::imread(folder + "/" + argv[i], cv::IMREAD_GRAYSCALE);
    if (picture.empty()) {
      std::cerr << "blocks_bench: cannot read " << folder << "/" << argv[i] << std::endl;
      return 1;
    }
    pictures.emplace_back(argv[i], picture);
  }
  auto add = [](const char* label, void (*blocks)(benchmark::State&, cv::Mat),
                const std::pair<std::string, cv::Mat>& picture) {
    benchmark::RegisterBenchmark((std::string(label) + "/" + picture.first).c_str(), blocks, picture.second)
        ->Iterations(pass_count)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  // As in the comparison, the processor's blocks come before any work on the device.
  for (const auto& picture : pictures) {
    add("cpu_filter", cpuFilterBlocks, picture);
    add("cpu_canny", cpuCannyBlocks, picture);
  }
  for (const auto& picture : pictures) {
    add("gpu_filter", gpuFilterBlocks, picture);
    add("gpu_canny", gpuCannyBlocks, picture);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
