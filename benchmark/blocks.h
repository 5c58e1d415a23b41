// The measured work that every executable times: one call of each operation with the
// benchmark's settings, on the processor or on the device, and a block of five such calls.
#pragma once

#include <opencv2/imgproc.hpp>

#include "benchmark/settings.h"
#include "gpu/gpu.h"

namespace filterbench {

// Canny's aperture and gradient; its thresholds are the benchmark's.
struct CannySetting {
  int aperture = canny_aperture;
  bool l2_gradient = canny_l2_gradient;
};

// The calls with the benchmark's kernel and Canny setting, or with the ones a scan asks for.
inline void filterOnCpu(const cv::Mat& in, cv::Mat& out, const cv::Mat& with_kernel = kernel) {
  cv::filter2D(in, out, ddepth, with_kernel, anchor, delta, cv::BORDER_DEFAULT);
}

inline void cannyOnCpu(const cv::Mat& in, cv::Mat& out, CannySetting setting = {}) {
  cv::Canny(in, out, canny_low_threshold, canny_high_threshold, setting.aperture, setting.l2_gradient);
}

inline void filterOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out, const cv::Mat& with_kernel = kernel) {
  gpu::filter2D(in, out, ddepth, with_kernel, anchor, cv::BORDER_DEFAULT, gpu::Stream::Null());
}

inline void cannyOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out, CannySetting setting = {}) {
  gpu::Canny(in, out, canny_low_threshold, canny_high_threshold, setting.aperture, setting.l2_gradient);
}

// One measured block: repeat_count calls in a row and nothing else.
template <typename Call>
inline void runBlock(Call call) {
  for (int repetition = 0; repetition < repeat_count; ++repetition) call();
}

}  // namespace filterbench
