// The measured work every executable times: one call of each operation, on the processor or on
// the device, with the picture and the filter's settings as arguments, and a block of such calls.
// Nothing here is program-wide: the interactive program passes its own values, the sweep its own.
#pragma once

#include <cstddef>

#include <opencv2/imgproc.hpp>

#include "gpu/gpu.h"

namespace filterbench {

// Calls of one operation in one measured block.
constexpr int calls_per_block = 5;

// Canny's thresholds, and its Sobel aperture and gradient by default.
constexpr double canny_low_threshold = 35.0;
constexpr double canny_high_threshold = 200.0;
constexpr int canny_aperture = 3;
constexpr bool canny_l2_gradient = false;

// The size x size single-precision averaging kernel, every element 1/(size*size).
cv::Mat averagingKernel(int size);

// The convolution's settings: the output depth (-1: the source's), the kernel, its anchor
// ((-1, -1): its centre) and the offset added to every output pixel.
struct FilterSetting {
  int ddepth = -1;
  cv::Mat kernel;
  cv::Point anchor{-1, -1};
  double delta = 0.0;
};

// The normalised size x size averaging filter as the programs measure it.
FilterSetting averagingFilter(int size);

// Canny's aperture and gradient; its thresholds are the benchmark's.
struct CannySetting {
  int aperture = canny_aperture;
  bool l2_gradient = canny_l2_gradient;
};

// The heap that a long-running program's device Canny on a picture of this size has settled to,
// which a young process grows to first (growHeap) so that its calls do not take that growth's
// page faults; 0 where the buffers are too large to be kept in the heap's pieces.
std::size_t settledHeapForDeviceCanny(int width, int height);

inline void filterOnCpu(const cv::Mat& in, cv::Mat& out, const FilterSetting& filter) {
  cv::filter2D(in, out, filter.ddepth, filter.kernel, filter.anchor, filter.delta, cv::BORDER_DEFAULT);
}

inline void cannyOnCpu(const cv::Mat& in, cv::Mat& out, CannySetting setting = {}) {
  cv::Canny(in, out, canny_low_threshold, canny_high_threshold, setting.aperture, setting.l2_gradient);
}

inline void filterOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out, const FilterSetting& filter) {
  gpu::filter2D(in, out, filter.ddepth, filter.kernel, filter.anchor, cv::BORDER_DEFAULT, gpu::Stream::Null());
}

inline void cannyOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out, CannySetting setting = {}) {
  gpu::Canny(in, out, canny_low_threshold, canny_high_threshold, setting.aperture, setting.l2_gradient);
}

// The device's calls that return once queued, and the wait for everything queued: a run of
// them, then one finish, is what a program streaming frames pays.
inline void queueFilterOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out, const FilterSetting& filter) {
  gpu::queueFilter2D(in, out, filter.ddepth, filter.kernel, filter.anchor, cv::BORDER_DEFAULT);
}

inline void queueCannyOnGpu(const gpu::GpuMat& in, gpu::GpuMat& out, CannySetting setting = {}) {
  gpu::queueCanny(in, out, canny_low_threshold, canny_high_threshold, setting.aperture, setting.l2_gradient);
}

inline void finishOnGpu() { gpu::Stream::Null().waitForCompletion(); }

// One measured block: calls_per_block calls in a row and nothing else.
template <typename Call>
inline void runBlock(Call call) {
  for (int repetition = 0; repetition < calls_per_block; ++repetition) call();
}

}  // namespace filterbench
