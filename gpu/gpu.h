// The graphics processor as the GPU run uses it: device 0, device pictures, the default
// stream, the convolution and Canny. Behind it is OpenCV's OpenCL transparent API; nothing
// else in the program knows OpenCL.
//
// Every call returns only when its work has finished on the device, so that a clock read
// after it measures the work and not just its queueing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gpu/device_info.h"

namespace filterbench {
namespace gpu {

// Selects the device the GPU run uses. Device 0 is OpenCV's default OpenCL device: a GPU,
// unless OPENCV_OPENCL_DEVICE says otherwise. Other indices are not offered. Finding no
// usable device is not an error here: the CPU run does not need one.
void setDevice(int device);

// Whether setDevice found a usable device.
bool deviceAvailable();

// Throws a Failure that says why there is no usable device and what to do, if there is none.
void requireDevice();

// The selected device's name and kind, or why there is none.
std::string describeDevice();
bool deviceIsGraphicsProcessor();

// Every device of every OpenCL platform, in platform order; empty without OpenCL.
std::vector<DeviceInfo> listDevices();

// Makes the device at `index` of listDevices() the one all device calls use from now on.
void useListedDevice(int index);

// The device in use. Only when deviceAvailable().
DeviceInfo currentDevice();

// Whether a run on one 8-bit picture of `picture_bytes` fits the device in use and the
// process's address-space limit, foreseen before the run: a driver that runs out of memory
// inside a call may abort the process instead of reporting it.
struct MemoryCheck {
  enum Limit { fits, device_memory, largest_buffer, address_space } limit = fits;
  std::uint64_t needed = 0;     // bytes
  std::uint64_t available = 0;  // bytes
};
MemoryCheck checkRunMemory(std::uint64_t picture_bytes);

class Stream;

// A picture in the device's memory.
class GpuMat {
 public:
  GpuMat() = default;
  // Uploads `host`; the copy is complete when the constructor returns.
  explicit GpuMat(const cv::Mat& host);

  // Uploads `host` into the buffer this picture holds when it has the right size and type, as a
  // program streaming frames does; the copy is complete when it returns.
  void upload(const cv::Mat& host);
  void release();
  bool empty() const { return pixels_.empty(); }
  cv::Size size() const { return pixels_.size(); }
  int type() const { return pixels_.type(); }
  cv::Mat download() const;
  // Downloads into `host`, reusing its buffer when it has the right size and type.
  void download(cv::Mat& host) const;

 private:
  friend void filter2D(const GpuMat&, GpuMat&, int, const cv::Mat&, cv::Point, int, Stream&);
  friend void Canny(const GpuMat&, GpuMat&, double, double, int, bool);
  friend void queueFilter2D(const GpuMat&, GpuMat&, int, const cv::Mat&, cv::Point, int);
  friend void queueCanny(const GpuMat&, GpuMat&, double, double, int, bool);
  cv::UMat pixels_;
};

// A queue of device work. Only the default one exists.
class Stream {
 public:
  static Stream& Null();
  // Returns when all work queued on this stream has finished.
  void waitForCompletion();

 private:
  Stream() = default;
};

// 2D convolution of `src` with the host matrix `kernel` into `dst`, on `stream`.
void filter2D(const GpuMat& src, GpuMat& dst, int ddepth, const cv::Mat& kernel, cv::Point anchor, int border_type,
              Stream& stream);

// Canny edge map of `image` into `edges`, on the default stream.
void Canny(const GpuMat& image, GpuMat& edges, double low_threshold, double high_threshold, int aperture_size,
           bool l2_gradient);

// The same two calls, returning once the work is queued (OpenCL's queue keeps it in order), as a
// program streaming frames makes them; Stream::Null().waitForCompletion() waits for them all.
void queueFilter2D(const GpuMat& src, GpuMat& dst, int ddepth, const cv::Mat& kernel, cv::Point anchor,
                   int border_type);
void queueCanny(const GpuMat& image, GpuMat& edges, double low_threshold, double high_threshold, int aperture_size,
                bool l2_gradient);

// A fixed workload of our own on the device, independent of OpenCV's image code: a small
// OpenCL kernel of arithmetic over a buffer, built once. It tells how fast the device runs at a
// moment, beside the operations measured then.
class ControlKernel {
 public:
  ControlKernel();
  ~ControlKernel();
  ControlKernel(const ControlKernel&) = delete;
  ControlKernel& operator=(const ControlKernel&) = delete;
  // Runs the kernel once over its buffer; returns when the device has finished.
  void run();
  // The buffer's size in elements.
  static constexpr int elements = 1 << 18;

 private:
  struct Built;
  std::unique_ptr<Built> built_;
};

}  // namespace gpu
}  // namespace filterbench
