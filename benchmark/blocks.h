// The measured work that every executable times: one call of each operation with the
// benchmark's settings, on the processor or on the device, and a block of five such calls.
#pragma once

#include <opencv2/imgproc.hpp>

#include "benchmark/settings.h"
#include "gpu/gpu.h"

namespace filterbench {

inline void filterOnCpu(const cv::Mat& in, cv::Mat& out) {
  cv::filter2D(in, out, ddepth, kernel, anchor, delta, cv::BORDER_DEFAULT);
}

inline void cannyOnCpu(const cv::Mat& in, cv::Mat& out) {
  cv::Canny(in, out, canny_low_threshold, canny_high_threshold, canny_aperture, canny_l2_gradient);
}

inline void filterOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out) {
  gpu::filter2D(in, out, ddepth, kernel, anchor, cv::BORDER_DEFAULT, gpu::Stream::Null());
}

inline void cannyOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out) {
  gpu::Canny(in, out, canny_low_threshold, canny_high_threshold, canny_aperture, canny_l2_gradient);
}

// One measured block: repeat_count calls in a row and nothing else.
template <typename Call>
inline void runBlock(Call call) {
  for (int repetition = 0; repetition < repeat_count; ++repetition) call();
}

}  // namespace filterbench
