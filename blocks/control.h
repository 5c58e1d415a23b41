// The controls: fixed workloads of our own, measured in every round beside the operations, so
// that a change of the machine's speed (other work on it, its clock) can be told from a change
// of what is measured. They depend on no image code of OpenCV's, nor on any setting of the
// sweep: on the processor a loop of arithmetic over a buffer, split over threads of its own,
// one a core the process may run on, whatever OpenCV's threads are set to; on a device the
// same arithmetic as a small OpenCL kernel of our own (gpu::ControlKernel), and a round trip of
// a small buffer (CopyControl).
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "gpu/gpu.h"

namespace filterbench {

class ProcessorControl {
 public:
  ProcessorControl();
  ~ProcessorControl();
  ProcessorControl(const ProcessorControl&) = delete;
  ProcessorControl& operator=(const ProcessorControl&) = delete;
  // Runs the workload once, on every thread of its own.
  void run();
  // The buffer's size in elements, the same as the device's.
  static constexpr int elements = 1 << 18;
  // Which workload the controls are: raised when it changes, so that controls of another are
  // not taken for the machine's move. 1 ran on OpenCV's threads; 2 on its own, its buffer
  // wherever the heap put it.
  static constexpr int version = 3;

 private:
  struct Threads;
  struct FreeBuffer {
    void operator()(float* buffer) const;
  };
  // Pages of its own, and each thread's share a whole number of cache lines: where the heap
  // put it (next to the threads' own state, or not) would otherwise be measured, 1.17 times
  // as long in a round whose heap was grown first.
  std::unique_ptr<float, FreeBuffer> buffer_;
  std::unique_ptr<Threads> threads_;
};

// A small buffer copied to the device and back, each way as the transfers copy a picture. A
// small picture's transfer waits mostly on the driver and the threads that serve it, which a
// loaded machine slows far more than it slows a kernel's arithmetic; this follows that.
class CopyControl {
 public:
  CopyControl();
  // Copies the buffer to the device and back; returns when both copies are complete.
  void run();
  // The buffer: as many bytes as the compute controls have elements.
  static constexpr int rows = 512, columns = 512;

 private:
  cv::Mat host_;
  cv::Mat back_;
  gpu::GpuMat on_device_;
};

}  // namespace filterbench
