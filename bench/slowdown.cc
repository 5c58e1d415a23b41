// A real slowdown of one operation, for measuring what ab and compare can see: preloaded into
// a filterbench-sweep (LD_PRELOAD), it stands in for OpenCV's Canny, runs the real one, waits for
// the device where the result is a device picture, and then spins for FILTERBENCH_SLOWDOWN times
// (a fraction: 0.10 is 10%) as long as the call took. Not part of the programs.
// With FILTERBENCH_SLOWDOWN_LOG set to a file, each call appends a line to it: the process, the
// unit (cpu or gpu), the picture's width and height and how long the real call took in ns, so
// that what the slowed variant's own calls took can be set beside the other variant's.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

namespace {

using CannyFunction = void (*)(cv::InputArray, cv::OutputArray, double, double, int, bool);

double slowdown() {
  const char* value = std::getenv("FILTERBENCH_SLOWDOWN");
  return value != nullptr ? std::atof(value) : 0.0;
}

int callLog() {
  const char* path = std::getenv("FILTERBENCH_SLOWDOWN_LOG");
  return path != nullptr ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
}

// One write per line: lines of processes appending to the same file do not interleave.
void logCall(int log, bool on_device, cv::Size size, std::chrono::nanoseconds took) {
  char line[128];
  const int length =
      std::snprintf(line, sizeof line, "%d %s %d %d %lld\n", static_cast<int>(getpid()), on_device ? "gpu" : "cpu",
                    size.width, size.height, static_cast<long long>(took.count()));
  if (length > 0 && write(log, line, static_cast<size_t>(length)) < 0) return;
}

}  // namespace

namespace cv {

void Canny(InputArray image, OutputArray edges, double threshold1, double threshold2, int aperture_size,
           bool l2_gradient) {
  static const CannyFunction real =
      reinterpret_cast<CannyFunction>(dlsym(RTLD_NEXT, "_ZN2cv5CannyERKNS_11_InputArrayERKNS_12_OutputArrayEddib"));
  static const double factor = slowdown();
  static const int log = callLog();
  const auto start = std::chrono::steady_clock::now();
  real(image, edges, threshold1, threshold2, aperture_size, l2_gradient);
  if (edges.isUMat()) ocl::finish();
  const auto took = std::chrono::steady_clock::now() - start;
  const auto until = std::chrono::steady_clock::now() + took * factor;
  while (std::chrono::steady_clock::now() < until) {
  }
  if (log >= 0) logCall(log, edges.isUMat(), image.size(), took);
}

}  // namespace cv
