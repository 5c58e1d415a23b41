// The graphics processor as the GPU run uses it, over OpenCV's OpenCL transparent API.
#include "gpu/gpu.h"

#include <stdexcept>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "console/failure.h"
#include "console/signals.h"

namespace filterbench {
namespace gpu {
namespace {

bool device_available = false;
std::string unavailable_reason = "zarizeni nebylo vybrano";

std::string findUnavailableReason() {
  if (!cv::ocl::haveOpenCL()) {
    return "OpenCV nema k dispozici OpenCL (chybi knihovna libOpenCL nebo je OpenCL vypnute)";
  }
  cv::ocl::setUseOpenCL(true);
  if (!cv::ocl::useOpenCL() || !cv::ocl::Device::getDefault().available()) {
    return "OpenCV nenaslo zadne pouzitelne OpenCL zarizeni";
  }
  return "";
}

// Buffers OpenCV keeps for reuse count as device memory still taken; give them back.
void freeReservedDeviceMemory() {
  cv::MatAllocator* allocator = cv::ocl::getOpenCLAllocator();
  if (allocator == nullptr) return;
  for (const char* pool : {static_cast<const char*>(nullptr), "HOST_ALLOC"}) {
    if (cv::BufferPoolController* controller = allocator->getBufferPoolController(pool)) {
      controller->freeAllReservedBuffers();
    }
  }
}

std::string kindOf(const cv::ocl::Device& device) {
  switch (device.type() & ~cv::ocl::Device::TYPE_DEFAULT) {
    case cv::ocl::Device::TYPE_GPU: return "GPU";
    case cv::ocl::Device::TYPE_CPU: return "CPU";
    case cv::ocl::Device::TYPE_ACCELERATOR: return "accelerator";
    default: return "other";
  }
}

DeviceInfo describe(const cv::ocl::Device& device, const std::string& platform) {
  DeviceInfo info;
  info.platform = platform;
  info.name = device.name();
  info.kind = kindOf(device);
  info.vendor = device.vendorName();
  info.driver = device.driverVersion();
  info.opencl_version = device.version();
  info.compute_units = device.maxComputeUnits();
  info.global_memory = device.globalMemSize();
  info.max_allocation = device.maxMemAllocSize();
  return info;
}

template <typename Visit>
void forEachDevice(Visit visit) {
  if (!cv::ocl::haveOpenCL()) return;
  std::vector<cv::ocl::PlatformInfo> platforms;
  cv::ocl::getPlatfomsInfo(platforms);
  for (const cv::ocl::PlatformInfo& platform : platforms) {
    for (int index = 0; index < platform.deviceNumber(); ++index) {
      cv::ocl::Device device;
      platform.getDevice(device, index);
      visit(platform, device);
    }
  }
}

}  // namespace

void setDevice(int device) {
  if (device != 0) throw std::invalid_argument("only device 0 is offered");
  unavailable_reason = findUnavailableReason();
  device_available = unavailable_reason.empty();
  // Starting OpenCL may have loaded a runtime that took the signals for itself.
  signals::reclaim();
}

std::vector<DeviceInfo> listDevices() {
  std::vector<DeviceInfo> devices;
  forEachDevice([&](const cv::ocl::PlatformInfo& platform, const cv::ocl::Device& device) {
    devices.push_back(describe(device, platform.name()));
  });
  signals::reclaim();
  return devices;
}

void useListedDevice(int index) {
  int position = 0;
  bool found = false;
  forEachDevice([&](const cv::ocl::PlatformInfo&, const cv::ocl::Device& device) {
    if (position++ != index || found) return;
    cv::ocl::Context context = cv::ocl::Context::fromDevice(device);
    // OpenCV accepts only the device object the context holds, not an equal one.
    cv::ocl::OpenCLExecutionContext::create(context, context.device(0)).bind();
    found = true;
  });
  if (!found) throw std::out_of_range("no OpenCL device " + std::to_string(index));
  cv::ocl::setUseOpenCL(true);
  unavailable_reason = cv::ocl::useOpenCL() ? "" : "OpenCV odmitlo pouzit vybrane OpenCL zarizeni";
  device_available = unavailable_reason.empty();
  signals::reclaim();
}

DeviceInfo currentDevice() {
  const cv::ocl::Device& device = cv::ocl::Device::getDefault();
  std::string platform;
  forEachDevice([&](const cv::ocl::PlatformInfo& candidate, const cv::ocl::Device& listed) {
    if (listed.ptr() == device.ptr()) platform = candidate.name();
  });
  return describe(device, platform);
}

bool deviceAvailable() { return device_available; }

void requireDevice() {
  if (device_available) return;
  throw Failure("Graficky procesor neni k dispozici: " + unavailable_reason +
                ". Volby 2 a 3 potrebuji OpenCL zarizeni. Na pocitaci bez GPU spustte program "
                "s promennou OPENCV_OPENCL_DEVICE=:CPU: (OpenCL na procesoru, balicek "
                "pocl-opencl-icd), nebo zvolte 1) CPU.");
}

bool deviceIsGraphicsProcessor() {
  return device_available && cv::ocl::Device::getDefault().type() == cv::ocl::Device::TYPE_GPU;
}

std::string describeDevice() {
  if (!device_available) return unavailable_reason;
  const cv::ocl::Device& device = cv::ocl::Device::getDefault();
  std::string kind = deviceIsGraphicsProcessor() ? "GPU" : "ne-GPU";
  return device.name() + " (" + kind + ", " + device.vendorName() + ", " + device.version() + ")";
}

GpuMat::GpuMat(const cv::Mat& host) {
  host.copyTo(pixels_);
  Stream::Null().waitForCompletion();
}

void GpuMat::release() {
  pixels_.release();
  Stream::Null().waitForCompletion();
  freeReservedDeviceMemory();
}

cv::Mat GpuMat::download() const {
  cv::Mat host;
  download(host);
  return host;
}

void GpuMat::download(cv::Mat& host) const {
  pixels_.copyTo(host);
  Stream::Null().waitForCompletion();
}

Stream& Stream::Null() {
  static Stream default_stream;
  return default_stream;
}

void Stream::waitForCompletion() { cv::ocl::finish(); }

void filter2D(const GpuMat& src, GpuMat& dst, int ddepth, const cv::Mat& kernel, cv::Point anchor,
              int border_type, Stream& stream) {
  cv::filter2D(src.pixels_, dst.pixels_, ddepth, kernel, anchor, 0.0, border_type);
  stream.waitForCompletion();
}

void Canny(const GpuMat& image, GpuMat& edges, double low_threshold, double high_threshold,
           int aperture_size, bool l2_gradient) {
  cv::Canny(image.pixels_, edges.pixels_, low_threshold, high_threshold, aperture_size,
            l2_gradient);
  Stream::Null().waitForCompletion();
}

}  // namespace gpu
}  // namespace filterbench
