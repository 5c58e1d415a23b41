// The measured work's kernel.
#include "blocks/calls.h"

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

}  // namespace filterbench
