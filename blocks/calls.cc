// The measured work's kernel, and the heap its device Canny settles to.
#include "blocks/calls.h"

#include "process/allocator.h"

namespace filterbench {

cv::Mat averagingKernel(int size) {
  double divisor = static_cast<double>(static_cast<float>(size * size));
  return cv::Mat::ones(size, size, CV_32F) / divisor;
}

FilterSetting averagingFilter(int size) {
  FilterSetting filter;
  filter.kernel = averagingKernel(size);
  return filter;
}

// The buffers of each call (the gradients' map, four bytes a pixel) come from the heap, and
// OpenCL frees each only when the device is done with it: in one long process the heap grew by
// 135 MB on 1024x1024 and 240 MB on 1920x1024 over the first 40 to 50 calls, about 32 such
// buffers, each call that grew it 1.3 to 1.7 times as long; beside a busy machine's load more
// of them are alive at once, and 32 left a sweep's round faulting in one run of four, 64 in
// none. Buffers larger than the pieces growHeap leaves are left to the allocator as they come:
// on 3840x2160 and larger such a program faults its buffers in afresh on every call.
std::size_t settledHeapForDeviceCanny(int width, int height) {
  const std::size_t map = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return map <= heap_piece ? 64 * map : 0;
}

}  // namespace filterbench
