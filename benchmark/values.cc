// The benchmark's program-wide values, shared by both runs and the comparison report.
#include "benchmark/values.h"

namespace filterbench {

std::int32_t unit_choice = 0;

double delta = 0.0;
std::int32_t ddepth = 0;
std::int32_t kernel_size = 0;
cv::Point anchor(0, 0);
cv::Mat kernel;
cv::Mat dst;

double cpu_filter_total = 0.0;
double cpu_filter_avg = 0.0;
double cpu_canny_total = 0.0;
double cpu_canny_avg = 0.0;
double gpu_filter_total = 0.0;
double gpu_filter_avg = 0.0;
double gpu_canny_total = 0.0;
double gpu_canny_avg = 0.0;

double elapsedMs(std::int32_t start, std::int32_t end) {
  // Unsigned subtraction wraps instead of overflowing, so a counter that wrapped
  // between the readings still gives the true difference.
  auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(end) - static_cast<std::uint32_t>(start));
  return static_cast<double>(difference) / 1.0;
}

void buildKernel() {
  kernel_size = 5;
  kernel = averagingKernel(kernel_size);
}

FilterSetting filterSetting() { return {ddepth, kernel, anchor, delta}; }

}  // namespace filterbench
