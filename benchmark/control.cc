// The controls' workloads on the processor and the copy between it and a device.
#include "benchmark/control.h"

#include <opencv2/core.hpp>

namespace filterbench {
namespace {

constexpr int control_steps = 64;

}  // namespace

ProcessorControl::ProcessorControl() : buffer_(elements, 1.0f) {}

void ProcessorControl::run() {
  float* data = buffer_.data();
  cv::parallel_for_(cv::Range(0, elements), [data](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      float x = data[i];
      for (int k = 0; k < control_steps; ++k) x = x * 0.999f + 0.25f;
      data[i] = x;
    }
  });
}

CopyControl::CopyControl() : host_(rows, columns, CV_8UC1, cv::Scalar(7)) {}

void CopyControl::run() {
  on_device_.upload(host_);
  on_device_.download(back_);
}

}  // namespace filterbench
