// The CPU run: OpenCV's processor convolution and Canny on `src`.
#include "benchmark/cpu_run.h"

#include <opencv2/imgproc.hpp>

#include "benchmark/measure.h"
#include "benchmark/settings.h"
#include "console/image_menu.h"

namespace filterbench {

void runCpuBenchmark() {
  anchor = cv::Point(-1, -1);
  delta = 0.0;
  ddepth = -1;
  buildKernel();
  measurePasses(
      cpu_run_number,
      [] { cv::filter2D(src, dst, ddepth, kernel, anchor, delta, cv::BORDER_DEFAULT); },
      [] {
        cv::Canny(src, dst, canny_low_threshold, canny_high_threshold, canny_aperture,
                  canny_l2_gradient);
      },
      cpu_filter_total, cpu_filter_avg, cpu_canny_total, cpu_canny_avg);
}

}  // namespace filterbench
