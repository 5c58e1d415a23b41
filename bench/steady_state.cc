// A steady-state reference of the measured calls: every cell in one long process, as a user's
// own program calls OpenCV, with glibc's allocator as it comes (or another setting, to weigh
// it). For each picture, unit and operation: warm-up blocks, then timed blocks of five calls;
// a line each with the median time per call, the quartiles, page faults and processor time.
// Usage: steady_state ALLOCATOR BLOCKS [--device] PICTURE...
//   ALLOCATOR: system (glibc's defaults), one-arena (today's fixed setting), thresholds (the
//   mmap and trim thresholds pinned, glibc's own arenas).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "blocks/calls.h"
#include "gpu/gpu.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
  long faults = 0;
  double cpu_ms = 0;
};

Usage usage() {
  rusage now{};
  getrusage(RUSAGE_SELF, &now);
  return {now.ru_minflt,
          (now.ru_utime.tv_sec + now.ru_stime.tv_sec) * 1e3 + (now.ru_utime.tv_usec + now.ru_stime.tv_usec) / 1e3};
}

bool setAllocator(const std::string& name) {
  if (name == "system") return true;
  if (name != "one-arena" && name != "thresholds") return false;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  if (name == "one-arena") mallopt(M_ARENA_MAX, 1);
  return true;
}

template <typename Call>
void measure(const std::string& picture, const char* unit, const char* operation, int blocks, Call call) {
  for (int i = 0; i < 3; ++i) filterbench::runBlock(call);  // the first call and a warm-up
  std::vector<double> per_call;
  const Usage before = usage();
  for (int b = 0; b < blocks; ++b) {
    const auto start = Clock::now();
    filterbench::runBlock(call);
    per_call.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                       filterbench::calls_per_block);
  }
  const Usage after = usage();
  std::sort(per_call.begin(), per_call.end());
  const double calls = static_cast<double>(blocks) * filterbench::calls_per_block;
  std::printf("%s %s %s median_ms %.4f q1_ms %.4f q3_ms %.4f faults_per_call %.1f cpu_ms_per_call %.3f\n",
              picture.c_str(), unit, operation, per_call[per_call.size() / 2], per_call[per_call.size() / 4],
              per_call[per_call.size() * 3 / 4], (after.faults - before.faults) / calls,
              (after.cpu_ms - before.cpu_ms) / calls);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || !setAllocator(argv[1])) {
    std::fprintf(stderr, "usage: steady_state system|one-arena|thresholds BLOCKS [--device] PICTURE...\n");
    return 2;
  }
  const int blocks = std::atoi(argv[2]);
  int first = 3;
  const bool device = std::strcmp(argv[3], "--device") == 0;
  if (device) ++first;
  const filterbench::FilterSetting filter = filterbench::averagingFilter(5);
  std::vector<std::pair<std::string, cv::Mat>> pictures;
  for (int i = first; i < argc; ++i) {
    cv::Mat picture = cv::imread(argv[i], cv::IMREAD_GRAYSCALE);
    if (picture.empty()) {
      std::fprintf(stderr, "steady_state: cannot read %s\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    pictures.emplace_back(name.substr(name.rfind('/') + 1), picture);
  }
  // The processor's cells first, as a sweep's round has them, before OpenCL starts.
  for (const auto& [name, picture] : pictures) {
    cv::Mat out;
    measure(name, "cpu", "filter2d", blocks, [&] { filterbench::filterOnCpu(picture, out, filter); });
    measure(name, "cpu", "canny", blocks, [&] { filterbench::cannyOnCpu(picture, out); });
  }
  if (!device) return 0;
  filterbench::gpu::setDevice(0);
  filterbench::gpu::requireDevice();
  for (const auto& [name, picture] : pictures) {
    const filterbench::gpu::GpuMat in(picture);
    filterbench::gpu::GpuMat out;
    measure(name, "gpu0", "filter2d", blocks, [&] { filterbench::filterOnGpu(in, out, filter); });
    measure(name, "gpu0", "canny", blocks, [&] { filterbench::cannyOnGpu(in, out); });
  }
  return 0;
}
