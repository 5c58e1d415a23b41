// The cross-check of a device's result against the processor's on the same picture.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Width of the frame where OpenCV's OpenCL Canny may treat the border differently.
constexpr int canny_frame = 2;

// Compares two results of `operation`: the convolution agrees when no pixel differs by more
// than one grey level. Canny agrees when every pixel that differs inside the frame belongs to
// a chain of differing pixels that reaches the frame: hysteresis carries a different border
// decision along an edge inward, which is the border's doing, not a wrong result.
CrossCheck compareResults(const cv::Mat& on_processor, const cv::Mat& on_device, const std::string& operation);

// Computes the processor's result of `operation` on `picture` and compares the device's with it.
CrossCheck crossCheck(const Picture& description, const cv::Mat& picture, const std::string& operation,
                      const std::string& device, const cv::Mat& on_device);

}  // namespace sweep
}  // namespace filterbench
