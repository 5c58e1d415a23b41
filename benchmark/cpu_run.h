// The CPU run: OpenCV's processor convolution and Canny on `src`.
#pragma once

namespace filterbench {

// Times cv::filter2D and cv::Canny on `src` into `dst` and leaves the averages in
// cpu_filter_avg and cpu_canny_avg.
void runCpuBenchmark();

}  // namespace filterbench
