// The GPU layer and the GPU run on a real OpenCL device (PoCL in CI), through a counting
// OpenCL runtime that shows which kernels ran and which device buffers are alive.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

#include "benchmark/gpu_run.h"
#include "benchmark/values.h"
#include "console/image_menu.h"
#include "gpu/gpu.h"
#include "tests/pictures.h"

namespace filterbench {
namespace {

// The counting runtime that OpenCV loaded in place of libOpenCL.so.1.
class OpenClCounter {
 public:
  OpenClCounter() {
    const char* path = std::getenv("OPENCV_OPENCL_RUNTIME");
    handle_ = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }
  int kernelRuns() { return call<int (*)()>("openclCounterAllKernelRuns")(); }
  int kernelRuns(const char* name) { return call<int (*)(const char*)>("openclCounterKernelRuns")(name); }
  std::string kernelNames() { return call<const char* (*)()>("openclCounterKernelNames")(); }
  int liveBuffers() { return call<int (*)()>("openclCounterLiveBuffers")(); }
  void reset() { call<void (*)()>("openclCounterReset")(); }

 private:
  template <typename Function>
  Function call(const char* name) {
    return reinterpret_cast<Function>(dlsym(handle_, name));
  }
  void* handle_;
};

class GpuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gpu::setDevice(0); }
  void SetUp() override {
    ASSERT_TRUE(gpu::deviceAvailable()) << gpu::describeDevice();
    ASSERT_TRUE(counter.loaded()) << "OpenCV did not load the counting OpenCL runtime";
    picture = testing::samplePicture(cv::Size(97, 71), 1, 3);
    buildKernel();
    counter.reset();
  }
  OpenClCounter counter;
  cv::Mat picture;
};

TEST_F(GpuTest, TheConvolutionAgreesWithTheProcessorsWithinOneGreyLevel) {
  gpu::GpuMat d_src(picture), d_dst;
  gpu::filter2D(d_src, d_dst, -1, kernel, cv::Point(-1, -1), cv::BORDER_DEFAULT, gpu::Stream::Null());
  cv::Mat on_processor;
  cv::filter2D(picture, on_processor, -1, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_DEFAULT);
  cv::Mat on_device = d_dst.download();
  ASSERT_EQ(on_device.size(), picture.size());
  ASSERT_EQ(on_device.type(), CV_8UC1);
  EXPECT_LE(cv::norm(on_device, on_processor, cv::NORM_INF), 1);
}

TEST_F(GpuTest, CannyAgreesWithTheProcessors) {
  gpu::GpuMat d_src(picture), d_dst;
  gpu::Canny(d_src, d_dst, 35.0, 200.0, 3, false);
  cv::Mat on_processor;
  cv::Canny(picture, on_processor, 35.0, 200.0, 3, false);
  cv::Mat on_device = d_dst.download();
  ASSERT_EQ(on_device.size(), picture.size());
  ASSERT_EQ(on_device.type(), CV_8UC1);
  EXPECT_GT(cv::countNonZero(on_processor), 100);

  // OpenCV's OpenCL Canny treats the outermost two rows and columns a little differently
  // (measured: 4 to 14 pixels of that frame on the 512x512 to 1920x1024 pictures); inside
  // the frame the edge maps are identical.
  cv::Mat differs = on_device != on_processor;
  const cv::Rect inside(2, 2, picture.cols - 4, picture.rows - 4);
  EXPECT_EQ(cv::countNonZero(differs(inside)), 0);
  const int frame_pixels = picture.cols * picture.rows - inside.area();
  EXPECT_LE(cv::countNonZero(differs), frame_pixels / 20);
}

TEST_F(GpuTest, BothOperationsRunAsOpenClKernelsOnTheDevice) {
  gpu::GpuMat d_src(picture), d_dst;
  gpu::filter2D(d_src, d_dst, -1, kernel, cv::Point(-1, -1), cv::BORDER_DEFAULT, gpu::Stream::Null());
  EXPECT_GE(counter.kernelRuns("filter2D"), 1) << counter.kernelNames();
  const int after_convolution = counter.kernelRuns();
  gpu::Canny(d_src, d_dst, 35.0, 200.0, 3, false);
  EXPECT_GE(counter.kernelRuns("stage1_with_sobel"), 1) << counter.kernelNames();
  EXPECT_GE(counter.kernelRuns("stage2_hysteresis"), 1) << counter.kernelNames();
  EXPECT_GT(counter.kernelRuns(), after_convolution);

  // The processor's calls enqueue nothing, so the counts above are the device's work.
  counter.reset();
  cv::Mat out;
  cv::filter2D(picture, out, -1, kernel);
  cv::Canny(picture, out, 35.0, 200.0);
  EXPECT_EQ(counter.kernelRuns(), 0) << counter.kernelNames();
}

TEST_F(GpuTest, TheRunRunsEveryCallOnTheDeviceAndLeavesNoDevicePictureBehind) {
  unit_choice = comparison_number;
  src = picture;
  gpu_filter_total = gpu_canny_total = 0;
  const int buffers_before = counter.liveBuffers();
  runGpuBenchmark();
  EXPECT_GE(counter.kernelRuns("filter2D"), pass_count * repeat_count) << counter.kernelNames();
  EXPECT_GE(counter.kernelRuns("stage1_with_sobel"), pass_count * repeat_count) << counter.kernelNames();
  // OpenCV releases a buffer that a kernel still held from the kernel's completion callback,
  // which can come a moment after the queue is finished, and frees it on its next allocation.
  for (int wait = 0; wait < 200 && counter.liveBuffers() != buffers_before; ++wait) {
    cv::ocl::finish();
    cv::UMat(1, 1, CV_8UC1).release();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(counter.liveBuffers(), buffers_before);
  EXPECT_EQ(ddepth, -1);
  EXPECT_EQ(anchor, cv::Point(-1, -1));
  EXPECT_EQ(kernel_size, 5);
  EXPECT_DOUBLE_EQ(gpu_filter_avg, gpu_filter_total / 29);
  EXPECT_DOUBLE_EQ(gpu_canny_avg, gpu_canny_total / 29);
}

TEST_F(GpuTest, AnUploadIsCompleteAndIndependentOfTheHostPicture) {
  cv::Mat host = picture.clone();
  gpu::GpuMat d_src(host);
  host.setTo(0);
  EXPECT_EQ(cv::norm(d_src.download(), picture, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace filterbench
