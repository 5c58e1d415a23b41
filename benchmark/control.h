// The control: a fixed workload of our own, measured in every round beside the operations, so
// that a change of the machine's speed (other work on it, its clock) can be told from a change
// of what is measured. It depends on no image code of OpenCV's: on the processor a loop of
// arithmetic over a buffer, split over OpenCV's threads as the operations are; on a device the
// same arithmetic as a small OpenCL kernel of our own (gpu::ControlKernel).
#pragma once

#include <vector>

namespace filterbench {

class ProcessorControl {
 public:
  ProcessorControl();
  // Runs the workload once.
  void run();
  // The buffer's size in elements, the same as the device's.
  static constexpr int elements = 1 << 18;

 private:
  std::vector<float> buffer_;
};

}  // namespace filterbench
