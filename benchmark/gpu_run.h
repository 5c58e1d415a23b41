// The GPU run: OpenCV's convolution and Canny on a device copy of `src`.
#pragma once

namespace filterbench {

// Uploads `src` once, times the device convolution and Canny on it, releases the device
// pictures and leaves the averages in gpu_filter_avg and gpu_canny_avg.
void runGpuBenchmark();

}  // namespace filterbench
