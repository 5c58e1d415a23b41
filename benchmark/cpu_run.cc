// The CPU run: OpenCV's processor convolution and Canny on `src`.
#include "benchmark/cpu_run.h"

#include "benchmark/measure.h"
#include "benchmark/values.h"
#include "console/image_menu.h"

namespace filterbench {

void runCpuBenchmark() {
  anchor = cv::Point(-1, -1);
  delta = 0.0;
  ddepth = -1;
  buildKernel();
  const FilterSetting filter = filterSetting();
  measurePasses(
      cpu_run_number, [&] { filterOnCpu(src, dst, filter); }, [] { cannyOnCpu(src, dst); }, cpu_filter_total,
      cpu_filter_avg, cpu_canny_total, cpu_canny_avg);
}

}  // namespace filterbench
