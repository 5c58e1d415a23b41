// The graphics processor as the GPU run uses it, over OpenCV's OpenCL transparent API.
#include "gpu/gpu.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "process/failure.h"
#include "process/resource_use.h"
#include "process/signals.h"

namespace filterbench {
namespace gpu {
namespace {

bool device_available = false;
std::string unavailable_reason = "zarizeni nebylo vybrano";

// What an OpenCL runtime maps when it starts: PoCL, measured on 1 to 15 of its threads, 260 MiB
// and a thread a processor, each with a stack and about 18 MiB of its own. Under a tighter
// address-space limit its threads fail to start, and it aborts the process.
std::uint64_t openClStartBytes() {
  long threads = sysconf(_SC_NPROCESSORS_ONLN);
  if (const char* most = std::getenv("POCL_MAX_PTHREAD_COUNT")) {
    const long asked = std::atol(most);
    if (asked > 0 && asked < threads) threads = asked;
  }
  const std::uint64_t per_thread = threadStackBytes() + (20ull << 20);
  return (288ull << 20) + static_cast<std::uint64_t>(std::max(1L, threads)) * per_thread;
}

bool roomToStartOpenCl() {
  const std::uint64_t limit = addressSpaceLimit();
  return limit == 0 || addressSpaceInUse() + openClStartBytes() <= limit;
}

std::string findUnavailableReason() {
  if (!roomToStartOpenCl()) {
    return "limit adresniho prostoru procesu (ulimit -v) je mensi, nez OpenCL potrebuje ke spusteni";
  }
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
    case cv::ocl::Device::TYPE_GPU:
      return "GPU";
    case cv::ocl::Device::TYPE_CPU:
      return "CPU";
    case cv::ocl::Device::TYPE_ACCELERATOR:
      return "accelerator";
    default:
      return "other";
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
  if (!roomToStartOpenCl() || !cv::ocl::haveOpenCL()) return;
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

// The device memory a run takes: source and output picture, and Canny's gradients and edge
// map (16-bit and 32-bit pictures of the same size).
constexpr std::uint64_t run_bytes_per_picture_byte = 12;
// The largest single buffer: a 16-bit gradient picture.
constexpr std::uint64_t largest_buffer_per_picture_byte = 2;
// What building the kernels and the first calls take in the process beyond what it holds: on
// PoCL with empty kernel caches below 64 MiB on 2 cores, but 300 to 400 MiB on 16, where each of
// the runtime's threads maps a stack and a heap of its own when it first works.
std::uint64_t compilerBytes() {
  const std::uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
  return (64ull << 20) + threads * (32ull << 20);
}

}  // namespace

MemoryCheck checkRunMemory(std::uint64_t picture_bytes) {
  const cv::ocl::Device& device = cv::ocl::Device::getDefault();
  MemoryCheck check;
  const std::uint64_t on_device = run_bytes_per_picture_byte * picture_bytes;
  if (on_device > device.globalMemSize()) {
    return {MemoryCheck::device_memory, on_device, device.globalMemSize()};
  }
  if (largest_buffer_per_picture_byte * picture_bytes > device.maxMemAllocSize()) {
    return {MemoryCheck::largest_buffer, largest_buffer_per_picture_byte * picture_bytes, device.maxMemAllocSize()};
  }
  if (const std::uint64_t limit = addressSpaceLimit()) {
    // A device that shares the host's memory (PoCL) maps its buffers into this process.
    const std::uint64_t mapped =
        device.hostUnifiedMemory() ? on_device : largest_buffer_per_picture_byte * picture_bytes;
    const std::uint64_t needed = addressSpaceInUse() + mapped + compilerBytes();
    if (needed > limit) return {MemoryCheck::address_space, needed, limit};
  }
  return check;
}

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
  const char* configured = std::getenv("OPENCV_OPENCL_DEVICE");
  const std::string advice =
      configured == nullptr
          ? "Na pocitaci bez GPU spustte program s promennou OPENCV_OPENCL_DEVICE=:CPU: (OpenCL na procesoru, "
            "balicek pocl-opencl-icd), nebo zvolte 1) CPU."
          : "Promenna OPENCV_OPENCL_DEVICE je nastavena na \"" + std::string(configured) +
                "\": zkontrolujte jeji hodnotu (zarizeni vypise filterbench-sweep --list-devices), zda je "
                "nainstalovan ovladac OpenCL (pro procesor balicek pocl-opencl-icd) a zda muze ovladac zapisovat "
                "do sve slozky cache (PoCL: POCL_CACHE_DIR nebo ~/.cache). Jinak zvolte 1) CPU.";
  throw Failure("Graficky procesor neni k dispozici: " + unavailable_reason +
                ". Volby 2 a 3 potrebuji OpenCL zarizeni. " + advice);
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

GpuMat::GpuMat(const cv::Mat& host) { upload(host); }

void GpuMat::upload(const cv::Mat& host) {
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

void filter2D(const GpuMat& src, GpuMat& dst, int ddepth, const cv::Mat& kernel, cv::Point anchor, int border_type,
              Stream& stream) {
  cv::filter2D(src.pixels_, dst.pixels_, ddepth, kernel, anchor, 0.0, border_type);
  stream.waitForCompletion();
}

void queueFilter2D(const GpuMat& src, GpuMat& dst, int ddepth, const cv::Mat& kernel, cv::Point anchor,
                   int border_type) {
  cv::filter2D(src.pixels_, dst.pixels_, ddepth, kernel, anchor, 0.0, border_type);
}

void queueCanny(const GpuMat& image, GpuMat& edges, double low_threshold, double high_threshold, int aperture_size,
                bool l2_gradient) {
  cv::Canny(image.pixels_, edges.pixels_, low_threshold, high_threshold, aperture_size, l2_gradient);
}

void Canny(const GpuMat& image, GpuMat& edges, double low_threshold, double high_threshold, int aperture_size,
           bool l2_gradient) {
  cv::Canny(image.pixels_, edges.pixels_, low_threshold, high_threshold, aperture_size, l2_gradient);
  Stream::Null().waitForCompletion();
}

namespace {

// Each work-item walks its element through a fixed chain of multiply-adds, reading and writing
// the buffer once: compute and memory, as image operations are.
const char* const control_source = R"(
__kernel void control(__global float* data, int steps) {
  const int i = get_global_id(0);
  float x = data[i];
  for (int k = 0; k < steps; ++k) x = x * 0.999f + 0.25f;
  data[i] = x;
}
)";

constexpr int control_steps = 64;

}  // namespace

struct ControlKernel::Built {
  cv::ocl::Kernel kernel;
  cv::UMat buffer;
};

ControlKernel::ControlKernel() : built_(new Built) {
  built_->buffer = cv::UMat(1, elements, CV_32FC1, cv::Scalar(1));
  const cv::ocl::ProgramSource source(control_source);
  built_->kernel.create("control", source, "");
  // Building the program may have started a compiler that takes signal handlers for itself.
  signals::reclaim();
  if (built_->kernel.empty()) throw Failure("the device's control kernel could not be built");
  built_->kernel.args(cv::ocl::KernelArg::PtrReadWrite(built_->buffer), control_steps);
}

ControlKernel::~ControlKernel() = default;

void ControlKernel::run() {
  size_t global = elements;
  if (!built_->kernel.run(1, &global, nullptr, true)) throw Failure("the device's control kernel could not be run");
}

}  // namespace gpu
}  // namespace filterbench
