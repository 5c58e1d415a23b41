// The cross-check of a device's result against the processor's on the same picture.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// Width of the frame where OpenCV's OpenCL Canny may treat the border differently: the Sobel
// aperture's reach and one pixel more (2 for the aperture 3).
inline int cannyFrame(int aperture) { return aperture / 2 + 1; }

// Compares two results of `operation`: the convolution agrees when no pixel differs by more
// than one grey level. Canny agrees when every pixel that differs inside the frame belongs to
// a chain of differing pixels that reaches the frame: hysteresis carries a different border
// decision along an edge inward, which is the border's doing, not a wrong result.
CrossCheck compareResults(const cv::Mat& on_processor, const cv::Mat& on_device, const std::string& operation,
                          int canny_aperture = OperationParameters::default_canny_aperture);

// Computes the processor's result of the device's cell on `picture`, with the cell's
// parameters, and compares the device's with it.
CrossCheck crossCheck(const Picture& description, const cv::Mat& picture, const CellKey& cell,
                      const cv::Mat& on_device);

}  // namespace sweep
}  // namespace filterbench
