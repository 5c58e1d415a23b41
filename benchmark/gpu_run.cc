// The GPU run: OpenCV's convolution and Canny on a device copy of `src`.
#include "benchmark/gpu_run.h"

#include "benchmark/measure.h"
#include "benchmark/values.h"
#include "console/image_menu.h"
#include "gpu/gpu.h"
#include "process/allocator.h"

namespace filterbench {

void runGpuBenchmark() {
  anchor = cv::Point(-1, -1);
  ddepth = -1;
  // As a program that has run a while: its heap grown to where the device's Canny settles.
  growHeap(default_allocator, settledHeapForDeviceCanny(src.cols, src.rows));
  gpu::GpuMat d_src(src);
  gpu::GpuMat d_dst;
  buildKernel();
  const FilterSetting filter = filterSetting();
  measurePasses(
      gpu_run_number, [&] { filterOnGpu(d_src, d_dst, filter); }, [&] { cannyOnGpu(d_src, d_dst); }, gpu_filter_total,
      gpu_filter_avg, gpu_canny_total, gpu_canny_avg);
  d_dst.release();
  d_src.release();
}

}  // namespace filterbench
