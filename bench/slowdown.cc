// A real slowdown of one operation, for measuring what ab and compare can see: preloaded into
// a filterbench-sweep (LD_PRELOAD), it stands in for OpenCV's Canny, runs the real one, waits for
// the device where the result is a device picture, and then spins for FILTERBENCH_SLOWDOWN times
// (a fraction: 0.10 is 10%) as long as the call took. Not part of the programs.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>

namespace {

using CannyFunction = void (*)(cv::InputArray, cv::OutputArray, double, double, int, bool);

double slowdown() {
  const char* value = std::getenv("FILTERBENCH_SLOWDOWN");
  return value != nullptr ? std::atof(value) : 0.0;
}

}  // namespace

namespace cv {

void Canny(InputArray image, OutputArray edges, double threshold1, double threshold2, int aperture_size,
           bool l2_gradient) {
  static const CannyFunction real =
      reinterpret_cast<CannyFunction>(dlsym(RTLD_NEXT, "_ZN2cv5CannyERKNS_11_InputArrayERKNS_12_OutputArrayEddib"));
  static const double factor = slowdown();
  const auto start = std::chrono::steady_clock::now();
  real(image, edges, threshold1, threshold2, aperture_size, l2_gradient);
  if (edges.isUMat()) ocl::finish();
  const auto took = std::chrono::steady_clock::now() - start;
  const auto until = std::chrono::steady_clock::now() + took * factor;
  while (std::chrono::steady_clock::now() < until) {
  }
}

}  // namespace cv
